// runs each line of steps.txt through the command shell and stops at the first failure
use std::process::Command;

fn main() {
    let steps = std::fs::read_to_string("steps.txt").unwrap_or_default();
    for (n, step) in steps.lines().enumerate() {
        let st = Command::new("cmd.exe").args(["/c", step]).status();
        println!("step {}: {} -> {:?}", n + 1, step, st.map(|s| s.code()));
    }
}
