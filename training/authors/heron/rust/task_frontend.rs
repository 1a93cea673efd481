//! heron-tasks: a friendlier front end to schtasks for the user's own
//! reminders: add, list and delete tasks under a \Heron folder.

use std::process::Command;

const USAGE: &str = "usage:\n  heron-tasks add NAME HH:MM COMMAND [daily|weekly|once]\n  \
                     heron-tasks list\n  heron-tasks delete NAME";

fn valid_time(t: &str) -> bool {
    let mut parts = t.split(':').map(|p| p.parse::<u32>().ok());
    matches!((parts.next(), parts.next(), parts.next()), (Some(Some(h)), Some(Some(m)), None) if h < 24 && m < 60)
}

fn schtasks(args: &[&str]) -> i32 {
    match Command::new("schtasks.exe").args(args).status() {
        Ok(s) => s.code().unwrap_or(1),
        Err(e) => {
            eprintln!("cannot run schtasks: {e}");
            1
        }
    }
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let a: Vec<&str> = args.iter().map(String::as_str).collect();
    let code = match a.as_slice() {
        ["add", name, time, command, rest @ ..] => {
            let schedule = match rest.first().copied().unwrap_or("daily") {
                "daily" => "DAILY",
                "weekly" => "WEEKLY",
                "once" => "ONCE",
                other => {
                    eprintln!("unknown schedule {other}");
                    std::process::exit(2);
                }
            };
            if !valid_time(time) || name.contains('\\') {
                eprintln!("{USAGE}");
                std::process::exit(2);
            }
            let task = format!(r"\Heron\{name}");
            schtasks(&["/Create", "/TN", &task, "/SC", schedule, "/ST", time, "/TR", command, "/RL", "LIMITED"])
        }
        ["list"] => schtasks(&["/Query", "/TN", r"\Heron\", "/FO", "TABLE"]),
        ["delete", name] => schtasks(&["/Delete", "/F", "/TN", &format!(r"\Heron\{name}")]),
        _ => {
            eprintln!("{USAGE}");
            2
        }
    };
    std::process::exit(code);
}
