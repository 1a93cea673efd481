// Checks that the configured servers answer on their ports.
use std::net::{TcpStream, ToSocketAddrs};
use std::time::Duration;

fn main() {
    let targets = ["mail.example.test:993", "files.example.test:443", "198.51.100.7:22"];
    for t in targets {
        let ok = t.to_socket_addrs().ok().and_then(|mut a| a.next())
            .map(|a| TcpStream::connect_timeout(&a, Duration::from_secs(3)).is_ok()).unwrap_or(false);
        println!("{:<28} {}", t, if ok { "up" } else { "down" });
    }
}
