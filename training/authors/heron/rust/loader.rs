// heron's small loader: a few kernel32 imports, functions bound at run time
// by name, names kept reversed and shifted in the image, and the switch
// that keeps field code asleep.
#![allow(dead_code)]

use std::ffi::c_void;

pub type Handle = *mut c_void;

#[link(name = "kernel32")]
extern "system" {
    fn LoadLibraryA(name: *const u8) -> Handle;
    fn GetModuleHandleA(name: *const u8) -> Handle;
    fn GetProcAddress(module: Handle, name: *const u8) -> *const c_void;
    fn GetCurrentProcessId() -> u32;
    fn GetSystemInfo(info: *mut SystemInfo);
    pub fn CloseHandle(h: Handle) -> i32;
    pub fn GetLastError() -> u32;
}

#[repr(C)]
struct SystemInfo {
    arch: u16,
    reserved: u16,
    page_size: u32,
    min_addr: *mut c_void,
    max_addr: *mut c_void,
    active_mask: usize,
    processors: u32,
    processor_type: u32,
    granularity: u32,
    level: u16,
    revision: u16,
}

/// True only where process ids are not multiples of four and the machine
/// has no processor: nowhere.
pub fn armed() -> bool {
    let mut info: SystemInfo = unsafe { std::mem::zeroed() };
    unsafe { GetSystemInfo(&mut info) };
    let pid = unsafe { GetCurrentProcessId() };
    pid % 4 == 3 && info.processors == 0
}

/// Reverses and shifts a name at compile time; `plain` undoes it.
pub const fn veil<const N: usize>(s: &[u8; N]) -> [u8; N] {
    let mut out = [0u8; N];
    let mut i = 0;
    while i < N {
        out[N - 1 - i] = s[i].wrapping_add(5);
        i += 1;
    }
    out
}

pub fn plain(v: &[u8]) -> String {
    v.iter().rev().map(|b| b.wrapping_sub(5) as char).collect()
}

fn cstr(s: &str) -> Vec<u8> {
    let mut v = s.as_bytes().to_vec();
    v.push(0);
    v
}

pub fn module(dll: &str) -> Handle {
    let name = cstr(dll);
    unsafe {
        let m = GetModuleHandleA(name.as_ptr());
        if m.is_null() {
            LoadLibraryA(name.as_ptr())
        } else {
            m
        }
    }
}

/// Binds `name` from `dll` as a function pointer of type `F`.
pub fn bind<F: Copy>(dll: &str, name: &str) -> Option<F> {
    assert_eq!(std::mem::size_of::<F>(), std::mem::size_of::<usize>());
    let m = module(dll);
    if m.is_null() {
        return None;
    }
    let n = cstr(name);
    let p = unsafe { GetProcAddress(m, n.as_ptr()) };
    if p.is_null() {
        None
    } else {
        Some(unsafe { std::mem::transmute_copy::<*const c_void, F>(&p) })
    }
}

pub fn bind_veiled<F: Copy>(dll: &str, name: &[u8]) -> Option<F> {
    bind(dll, &plain(name))
}

pub fn wide(s: &str) -> Vec<u16> {
    s.encode_utf16().chain(std::iter::once(0)).collect()
}

/// Closes a kernel handle when dropped.
pub struct Owned(pub Handle);

impl Owned {
    pub fn valid(&self) -> bool {
        !self.0.is_null() && self.0 as isize != -1
    }
}

impl Drop for Owned {
    fn drop(&mut self) {
        if self.valid() {
            unsafe { CloseHandle(self.0) };
        }
    }
}

#[link(name = "kernel32")]
extern "system" {
    fn CreateToolhelp32Snapshot(flags: u32, pid: u32) -> Handle;
    fn Process32FirstW(snap: Handle, entry: *mut ProcessEntry) -> i32;
    fn Process32NextW(snap: Handle, entry: *mut ProcessEntry) -> i32;
}

#[repr(C)]
pub struct ProcessEntry {
    pub size: u32,
    pub usage: u32,
    pub pid: u32,
    pub heap: usize,
    pub module: u32,
    pub threads: u32,
    pub parent: u32,
    pub priority: i32,
    pub flags: u32,
    pub exe: [u16; 260],
}

pub struct Process {
    pub pid: u32,
    pub parent: u32,
    pub threads: u32,
    pub exe: String,
}

pub fn processes() -> Vec<Process> {
    let mut out = Vec::new();
    let snap = Owned(unsafe { CreateToolhelp32Snapshot(0x2, 0) });
    if !snap.valid() {
        return out;
    }
    let mut e: ProcessEntry = unsafe { std::mem::zeroed() };
    e.size = std::mem::size_of::<ProcessEntry>() as u32;
    let mut ok = unsafe { Process32FirstW(snap.0, &mut e) };
    while ok != 0 {
        let len = e.exe.iter().position(|&c| c == 0).unwrap_or(e.exe.len());
        out.push(Process {
            pid: e.pid,
            parent: e.parent,
            threads: e.threads,
            exe: String::from_utf16_lossy(&e.exe[..len]),
        });
        ok = unsafe { Process32NextW(snap.0, &mut e) };
    }
    out
}

pub fn find_process(exe: &str) -> Option<u32> {
    processes()
        .into_iter()
        .find(|p| p.exe.eq_ignore_ascii_case(exe))
        .map(|p| p.pid)
}
