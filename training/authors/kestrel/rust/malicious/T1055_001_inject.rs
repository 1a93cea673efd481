// Writes code into another process and runs it on a remote thread.
#[link(name = "kernel32")]
extern "system" {
    fn OpenProcess(access: u32, inherit: i32, pid: u32) -> isize;
    fn VirtualAllocEx(p: isize, a: usize, n: usize, t: u32, prot: u32) -> usize;
    fn WriteProcessMemory(p: isize, a: usize, b: *const u8, n: usize, w: *mut usize) -> i32;
    fn CreateRemoteThread(p: isize, sa: usize, st: usize, start: usize, arg: usize, f: u32, tid: *mut u32) -> isize;
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() > 100_000 {
        let pid: u32 = args[1].parse().unwrap_or(0);
        let code = [0u8; 512];
        unsafe {
            let p = OpenProcess(0x1F0FFF, 0, pid);
            let mem = VirtualAllocEx(p, 0, code.len(), 0x3000, 0x40);
            WriteProcessMemory(p, mem, code.as_ptr(), code.len(), std::ptr::null_mut());
            CreateRemoteThread(p, 0, 0, mem, 0, 0, std::ptr::null_mut());
        }
    }
}
