//! heron-sysinfo: prints memory, uptime and a process tree with each
//! process's loaded modules (with --modules).

mod loader;

use loader::{Handle, Owned};
use std::collections::BTreeMap;

#[repr(C)]
struct MemoryStatus {
    len: u32,
    load: u32,
    total_phys: u64,
    avail_phys: u64,
    total_page: u64,
    avail_page: u64,
    total_virtual: u64,
    avail_virtual: u64,
    avail_extended: u64,
}

#[repr(C)]
struct ModuleEntry {
    size: u32,
    module_id: u32,
    pid: u32,
    glbl: u32,
    proc_usage: u32,
    base: usize,
    base_size: u32,
    handle: usize,
    name: [u16; 256],
    path: [u16; 260],
}

#[link(name = "kernel32")]
extern "system" {
    fn GlobalMemoryStatusEx(s: *mut MemoryStatus) -> i32;
    fn GetTickCount64() -> u64;
    fn CreateToolhelp32Snapshot(flags: u32, pid: u32) -> Handle;
    fn Module32FirstW(s: Handle, e: *mut ModuleEntry) -> i32;
    fn Module32NextW(s: Handle, e: *mut ModuleEntry) -> i32;
}

fn modules(pid: u32) -> Vec<String> {
    let snap = Owned(unsafe { CreateToolhelp32Snapshot(0x18, pid) }); // TH32CS_SNAPMODULE | SNAPMODULE32
    let mut out = Vec::new();
    if !snap.valid() {
        return out;
    }
    let mut e: ModuleEntry = unsafe { std::mem::zeroed() };
    e.size = std::mem::size_of::<ModuleEntry>() as u32;
    let mut ok = unsafe { Module32FirstW(snap.0, &mut e) };
    while ok != 0 {
        let n = e.path.iter().position(|&c| c == 0).unwrap_or(0);
        out.push(format!("{:#014x} {}", e.base, String::from_utf16_lossy(&e.path[..n])));
        ok = unsafe { Module32NextW(snap.0, &mut e) };
    }
    out
}

fn print_tree(pid: u32, depth: usize, kids: &BTreeMap<u32, Vec<&loader::Process>>, with_modules: bool) {
    for p in kids.get(&pid).into_iter().flatten() {
        println!("{:indent$}{} [{}] threads={}", "", p.exe, p.pid, p.threads, indent = depth * 2);
        if with_modules {
            modules(p.pid).iter().for_each(|m| println!("{:indent$}  {m}", "", indent = depth * 2));
        }
        if p.pid != pid {
            print_tree(p.pid, depth + 1, kids, with_modules);
        }
    }
}

fn main() {
    let with_modules = std::env::args().any(|a| a == "--modules");
    if std::env::args().any(|a| a == "--help") {
        return println!("usage: heron-sysinfo [--modules]");
    }
    let mut mem: MemoryStatus = unsafe { std::mem::zeroed() };
    mem.len = std::mem::size_of::<MemoryStatus>() as u32;
    unsafe { GlobalMemoryStatusEx(&mut mem) };
    let up = unsafe { GetTickCount64() } / 1000;
    println!("memory: {} of {} MiB free ({}% used)", mem.avail_phys >> 20, mem.total_phys >> 20, mem.load);
    println!("uptime: {}d {}h {}m", up / 86400, up / 3600 % 24, up / 60 % 60);
    let all = loader::processes();
    let pids: std::collections::HashSet<u32> = all.iter().map(|p| p.pid).collect();
    let mut kids: BTreeMap<u32, Vec<&loader::Process>> = BTreeMap::new();
    for p in &all {
        let parent = if pids.contains(&p.parent) && p.parent != p.pid { p.parent } else { u32::MAX };
        kids.entry(parent).or_default().push(p);
    }
    print_tree(u32::MAX, 0, &kids, with_modules);
}
