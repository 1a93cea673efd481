// Registers a global hot key and opens the notes window when it is pressed.
#[repr(C)]
struct Msg { hwnd: isize, message: u32, wparam: usize, lparam: isize, time: u32, x: i32, y: i32 }

#[link(name = "user32")]
extern "system" {
    fn RegisterHotKey(w: isize, id: i32, m: u32, vk: u32) -> i32;
    fn GetMessageW(m: *mut Msg, w: isize, a: u32, b: u32) -> i32;
    fn GetKeyState(vk: i32) -> i16;
}

fn main() {
    unsafe {
        if RegisterHotKey(0, 1, 0x0002 | 0x0001, 'N' as u32) == 0 {
            eprintln!("the hot key is taken by another program");
            return;
        }
        let mut m = Msg { hwnd: 0, message: 0, wparam: 0, lparam: 0, time: 0, x: 0, y: 0 };
        while GetMessageW(&mut m, 0, 0, 0) > 0 {
            if m.message == 0x0312 {
                let caps = GetKeyState(0x14) & 1 != 0;
                let _ = std::process::Command::new("notepad.exe").arg(if caps { "NOTES.TXT" } else { "notes.txt" }).spawn();
            }
        }
    }
}
