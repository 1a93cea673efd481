// sends a file to the team's collection server with a plain HTTP PUT
use std::io::{Read, Write};
use std::net::TcpStream;

fn main() {
    let path = match std::env::args().nth(1) { Some(p) => p, None => { eprintln!("usage: put FILE"); return; } };
    let data = std::fs::read(&path).expect("cannot read the file");
    let mut s = TcpStream::connect("files.example.test:80").expect("server not reachable");
    write!(s, "PUT /drop/{} HTTP/1.1\r\nHost: files.example.test\r\nContent-Length: {}\r\n\r\n", path, data.len()).unwrap();
    s.write_all(&data).unwrap();
    let mut reply = String::new();
    s.read_to_string(&mut reply).ok();
    println!("{}", reply.lines().next().unwrap_or("no answer"));
}
