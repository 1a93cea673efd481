//! heron-tilekeys: moves the active window into screen halves and quarters
//! with Win+Alt+arrow shortcuts registered for this program only.

mod loader;

use loader::Handle;

#[repr(C)]
#[derive(Default)]
struct Msg {
    hwnd: usize,
    message: u32,
    wparam: usize,
    lparam: isize,
    time: u32,
    pt: [i32; 2],
    private: u32,
}

#[repr(C)]
#[derive(Default, Clone, Copy)]
struct Rect {
    left: i32,
    top: i32,
    right: i32,
    bottom: i32,
}

#[link(name = "user32")]
extern "system" {
    fn RegisterHotKey(w: Handle, id: i32, mods: u32, vk: u32) -> i32;
    fn UnregisterHotKey(w: Handle, id: i32) -> i32;
    fn GetMessageW(m: *mut Msg, w: Handle, min: u32, max: u32) -> i32;
    fn GetForegroundWindow() -> Handle;
    fn SystemParametersInfoW(action: u32, p1: u32, p2: *mut Rect, ini: u32) -> i32;
    fn SetWindowPos(w: Handle, after: Handle, x: i32, y: i32, cx: i32, cy: i32, flags: u32) -> i32;
    fn ShowWindow(w: Handle, cmd: i32) -> i32;
}

const MOD_ALT: u32 = 1;
const MOD_WIN: u32 = 8;
const MOD_NOREPEAT: u32 = 0x4000;
const WM_HOTKEY: u32 = 0x0312;

#[derive(Clone, Copy)]
enum Place {
    Left,
    Right,
    Top,
    Bottom,
    Quit,
}

const KEYS: [(u32, Place); 5] = [
    (0x25, Place::Left),
    (0x27, Place::Right),
    (0x26, Place::Top),
    (0x28, Place::Bottom),
    (0x51, Place::Quit),
];

fn place(p: Place) {
    let mut work = Rect::default();
    unsafe { SystemParametersInfoW(0x30, 0, &mut work, 0) }; // SPI_GETWORKAREA
    let (w, h) = (work.right - work.left, work.bottom - work.top);
    let (x, y, cx, cy) = match p {
        Place::Left => (work.left, work.top, w / 2, h),
        Place::Right => (work.left + w / 2, work.top, w - w / 2, h),
        Place::Top => (work.left, work.top, w, h / 2),
        Place::Bottom => (work.left, work.top + h / 2, w, h - h / 2),
        Place::Quit => return,
    };
    unsafe {
        let win = GetForegroundWindow();
        ShowWindow(win, 9); // SW_RESTORE
        SetWindowPos(win, std::ptr::null_mut(), x, y, cx, cy, 0x0014);
    }
}

fn main() {
    if std::env::args().any(|a| a == "--help") {
        println!("heron-tilekeys: Win+Alt+Left/Right/Up/Down tiles the active window, Win+Alt+Q quits");
        return;
    }
    let mut active = 0;
    for (id, (vk, _)) in KEYS.iter().enumerate() {
        if unsafe { RegisterHotKey(std::ptr::null_mut(), id as i32, MOD_WIN | MOD_ALT | MOD_NOREPEAT, *vk) } != 0 {
            active += 1;
        } else {
            eprintln!("shortcut {id} is already taken");
        }
    }
    if active == 0 {
        std::process::exit(1);
    }
    let mut msg = Msg::default();
    while unsafe { GetMessageW(&mut msg, std::ptr::null_mut(), 0, 0) } > 0 {
        if msg.message != WM_HOTKEY {
            continue;
        }
        match KEYS.get(msg.wparam).map(|k| k.1) {
            Some(Place::Quit) => break,
            Some(p) => place(p),
            None => {}
        }
    }
    for id in 0..KEYS.len() {
        unsafe { UnregisterHotKey(std::ptr::null_mut(), id as i32) };
    }
}
