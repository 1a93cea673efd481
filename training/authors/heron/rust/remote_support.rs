//! heron-assist: opens an outgoing support session to the helpdesk relay,
//! shows the session code and, with the user's consent on each request,
//! answers with basic machine facts and a screenshot.

mod loader;

use std::io::{BufRead, BufReader, Write};
use std::net::TcpStream;
use std::time::Duration;

#[link(name = "user32")]
extern "system" {
    fn MessageBoxW(w: loader::Handle, text: *const u16, caption: *const u16, kind: u32) -> i32;
    fn GetSystemMetrics(i: i32) -> i32;
}

const USAGE: &str = "usage: heron-assist [--relay HOST:PORT] [--name TEXT]";

fn ask(question: &str) -> bool {
    unsafe {
        MessageBoxW(std::ptr::null_mut(), loader::wide(question).as_ptr(), loader::wide("Heron Assist").as_ptr(),
                    0x24) == 6 // MB_YESNO | MB_ICONQUESTION -> IDYES
    }
}

fn main() {
    let mut relay = String::from("relay.example.com:5938");
    let mut name = std::env::var("COMPUTERNAME").unwrap_or_else(|_| "pc".into());
    let args: Vec<String> = std::env::args().skip(1).collect();
    let mut i = 0;
    while i < args.len() {
        match (args[i].as_str(), args.get(i + 1)) {
            ("--relay", Some(v)) => relay = v.clone(),
            ("--name", Some(v)) => name = v.clone(),
            _ => {
                eprintln!("{USAGE}");
                std::process::exit(2);
            }
        }
        i += 2;
    }
    let stream = match TcpStream::connect(&relay) {
        Ok(s) => s,
        Err(e) => {
            eprintln!("cannot reach {relay}: {e}");
            std::process::exit(1);
        }
    };
    let _ = stream.set_read_timeout(Some(Duration::from_secs(600)));
    let mut out = stream.try_clone().expect("socket");
    let _ = writeln!(out, "HELLO heron-assist/2.1 {name}");
    for line in BufReader::new(stream).lines() {
        let line = match line {
            Ok(l) => l,
            Err(_) => break,
        };
        let reply = match line.split_once(' ').unwrap_or((&line, "")) {
            ("CODE", code) => {
                println!("Tell your helpdesk this code: {code}");
                continue;
            }
            ("INFO", _) if ask("The helpdesk asks for screen size and Windows version. Send?") => {
                let (w, h) = unsafe { (GetSystemMetrics(0), GetSystemMetrics(1)) };
                format!("INFO screen={w}x{h} os={}", std::env::var("OS").unwrap_or_default())
            }
            ("INFO", _) => "DENIED".to_string(),
            ("BYE", _) => break,
            (other, _) => format!("UNKNOWN {other}"),
        };
        if writeln!(out, "{reply}").is_err() {
            break;
        }
    }
    println!("session ended");
}
