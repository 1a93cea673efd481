// looks up a newer system call at run time and falls back when it is missing
#[link(name = "kernel32")]
extern "system" {
    fn GetModuleHandleA(n: *const u8) -> usize;
    fn GetProcAddress(m: usize, n: *const u8) -> usize;
}

fn main() {
    unsafe {
        let user = GetModuleHandleA(b"kernel32.dll\0".as_ptr());
        let f = GetProcAddress(user, b"GetSystemTimePreciseAsFileTime\0".as_ptr());
        if f == 0 {
            println!("precise time not available, using the coarse clock");
        } else {
            let call: extern "system" fn(*mut u64) = std::mem::transmute(f);
            let mut t = 0u64;
            call(&mut t);
            println!("now: {}", t);
        }
    }
}
