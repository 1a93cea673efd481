//! heron-memscan: searches a process the user owns for a text or byte
//! pattern and prints where it sits, like a debugger's memory search.

mod loader;

use loader::{Handle, Owned};
use std::ffi::c_void;

#[repr(C)]
#[derive(Default)]
struct Region {
    base: usize,
    alloc_base: usize,
    alloc_protect: u32,
    partition: u16,
    size: usize,
    state: u32,
    protect: u32,
    kind: u32,
}

#[link(name = "kernel32")]
extern "system" {
    fn OpenProcess(access: u32, inherit: i32, pid: u32) -> Handle;
    fn VirtualQueryEx(p: Handle, at: usize, info: *mut Region, len: usize) -> usize;
    fn ReadProcessMemory(p: Handle, at: usize, to: *mut c_void, size: usize, done: *mut usize) -> i32;
}

const USAGE: &str = "usage: heron-memscan PID (--text STRING | --hex BYTES) [--max N]";

fn parse_hex(s: &str) -> Option<Vec<u8>> {
    let s: String = s.chars().filter(|c| !c.is_whitespace()).collect();
    (s.len() % 2 == 0).then(|| ())?;
    (0..s.len()).step_by(2).map(|i| u8::from_str_radix(&s[i..i + 2], 16).ok()).collect()
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let pid: u32 = match args.first().and_then(|a| a.parse().ok()) {
        Some(p) => p,
        None => return eprintln!("{USAGE}"),
    };
    let mut needle = Vec::new();
    let mut max = 50usize;
    let mut i = 1;
    while i + 1 < args.len() {
        match args[i].as_str() {
            "--text" => needle = args[i + 1].as_bytes().to_vec(),
            "--hex" => needle = parse_hex(&args[i + 1]).unwrap_or_default(),
            "--max" => max = args[i + 1].parse().unwrap_or(max),
            _ => return eprintln!("{USAGE}"),
        }
        i += 2;
    }
    if needle.is_empty() {
        return eprintln!("{USAGE}");
    }
    // PROCESS_QUERY_INFORMATION | PROCESS_VM_READ
    let process = Owned(unsafe { OpenProcess(0x0410, 0, pid) });
    if !process.valid() {
        eprintln!("cannot open process {pid} (error {})", unsafe { loader::GetLastError() });
        std::process::exit(1);
    }
    let (mut at, mut hits) = (0usize, 0usize);
    let mut region = Region::default();
    while hits < max
        && unsafe { VirtualQueryEx(process.0, at, &mut region, std::mem::size_of::<Region>()) } != 0
    {
        let readable = region.state == 0x1000 && region.protect & 0x66 != 0 && region.protect & 0x100 == 0;
        if readable && region.size <= 256 << 20 {
            let mut buf = vec![0u8; region.size];
            let mut got = 0;
            unsafe { ReadProcessMemory(process.0, region.base, buf.as_mut_ptr().cast(), buf.len(), &mut got) };
            buf.truncate(got);
            for (off, _) in buf.windows(needle.len()).enumerate().filter(|(_, w)| *w == needle.as_slice()) {
                println!("{:#018x}  region {:#x}+{:#x}", region.base + off, region.base, off);
                hits += 1;
                if hits == max {
                    break;
                }
            }
        }
        at = region.base + region.size.max(0x1000);
    }
    println!("{hits} matches");
}
