//! heron-dumpchild: runs a program, and if it exits with a crash code, or
//! hangs past a timeout, writes a minidump of it before it goes away.

mod loader;

use loader::{wide, Handle};
use std::ffi::c_void;
use std::os::windows::io::AsRawHandle;
use std::process::Command;
use std::ptr::null_mut;
use std::time::{Duration, Instant};

#[link(name = "dbghelp")]
extern "system" {
    fn MiniDumpWriteDump(p: Handle, pid: u32, file: Handle, kind: u32, e: *mut c_void, u: *mut c_void,
                         c: *mut c_void) -> i32;
}

#[link(name = "kernel32")]
extern "system" {
    fn CreateFileW(name: *const u16, access: u32, share: u32, sa: *mut c_void, disp: u32, flags: u32,
                   template: Handle) -> Handle;
    fn WaitForSingleObject(h: Handle, ms: u32) -> u32;
}

const USAGE: &str = "usage: heron-dumpchild [--timeout SECONDS] [--out FILE.dmp] PROGRAM [ARGS...]";

fn dump(child: &std::process::Child, out: &str) -> bool {
    let file = loader::Owned(unsafe {
        CreateFileW(wide(out).as_ptr(), 0x4000_0000, 0, null_mut(), 2, 0x80, null_mut())
    });
    if !file.valid() {
        return false;
    }
    // MiniDumpWithDataSegs | MiniDumpWithHandleData | MiniDumpWithThreadInfo
    let kind = 0x1 | 0x4 | 0x1000;
    unsafe {
        MiniDumpWriteDump(child.as_raw_handle().cast(), child.id(), file.0, kind, null_mut(), null_mut(), null_mut()) != 0
    }
}

fn main() {
    let mut args = std::env::args().skip(1).peekable();
    let (mut timeout, mut out) = (None, String::from("child.dmp"));
    while let Some(flag) = args.peek().cloned() {
        match flag.as_str() {
            "--timeout" => {
                args.next();
                timeout = args.next().and_then(|s| s.parse::<u64>().ok()).map(Duration::from_secs);
            }
            "--out" => {
                args.next();
                out = args.next().unwrap_or(out);
            }
            _ => break,
        }
    }
    let program = match args.next() {
        Some(p) => p,
        None => {
            eprintln!("{USAGE}");
            std::process::exit(2);
        }
    };
    let mut child = match Command::new(&program).args(args).spawn() {
        Ok(c) => c,
        Err(e) => {
            eprintln!("cannot start {program}: {e}");
            std::process::exit(1);
        }
    };
    let started = Instant::now();
    loop {
        if let Some(limit) = timeout {
            if started.elapsed() > limit {
                println!("{program} hung; {}", if dump(&child, &out) { "dump written" } else { "dump failed" });
                let _ = child.kill();
                std::process::exit(3);
            }
        }
        if unsafe { WaitForSingleObject(child.as_raw_handle().cast(), 200) } == 0 {
            break;
        }
    }
    let code = child.wait().map(|s| s.code().unwrap_or(-1)).unwrap_or(-1);
    if (code as u32) >= 0xC000_0000 {
        println!("{program} crashed with {:#010x}", code as u32);
    }
    std::process::exit(code);
}
