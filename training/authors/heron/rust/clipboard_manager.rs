//! heron-clips: keeps a history of copied text in a file under the user's
//! profile and can list it or put an older entry back on the clipboard.

mod loader;

use loader::Handle;
use std::ffi::c_void;
use std::path::PathBuf;

#[link(name = "user32")]
extern "system" {
    fn OpenClipboard(owner: Handle) -> i32;
    fn CloseClipboard() -> i32;
    fn EmptyClipboard() -> i32;
    fn GetClipboardData(format: u32) -> Handle;
    fn SetClipboardData(format: u32, data: Handle) -> Handle;
    fn GetClipboardSequenceNumber() -> u32;
    fn IsClipboardFormatAvailable(format: u32) -> i32;
}

#[link(name = "kernel32")]
extern "system" {
    fn GlobalAlloc(flags: u32, size: usize) -> Handle;
    fn GlobalLock(h: Handle) -> *mut c_void;
    fn GlobalUnlock(h: Handle) -> i32;
}

const TEXT: u32 = 13;
const USAGE: &str = "usage: heron-clips watch | list | restore N | clear";
const KEEP: usize = 200;

fn history_file() -> PathBuf {
    PathBuf::from(std::env::var("APPDATA").unwrap_or_else(|_| ".".into())).join("heron-clips.txt")
}

fn load() -> Vec<String> {
    std::fs::read_to_string(history_file())
        .unwrap_or_default()
        .split('\u{1e}')
        .filter(|s| !s.is_empty())
        .map(str::to_owned)
        .collect()
}

fn save(items: &[String]) -> std::io::Result<()> {
    std::fs::write(history_file(), items.join("\u{1e}"))
}

struct Clipboard;

impl Clipboard {
    fn open() -> Option<Clipboard> {
        (unsafe { OpenClipboard(std::ptr::null_mut()) } != 0).then(|| Clipboard)
    }
    fn text(&self) -> Option<String> {
        unsafe {
            if IsClipboardFormatAvailable(TEXT) == 0 {
                return None;
            }
            let h = GetClipboardData(TEXT);
            let p = GlobalLock(h) as *const u16;
            if p.is_null() {
                return None;
            }
            let n = (0..).take_while(|&i| *p.add(i) != 0).count();
            let s = String::from_utf16_lossy(std::slice::from_raw_parts(p, n));
            GlobalUnlock(h);
            Some(s)
        }
    }
    fn set(&self, text: &str) -> bool {
        let w = loader::wide(text);
        unsafe {
            let h = GlobalAlloc(2, w.len() * 2);
            let p = GlobalLock(h) as *mut u16;
            if p.is_null() {
                return false;
            }
            std::ptr::copy_nonoverlapping(w.as_ptr(), p, w.len());
            GlobalUnlock(h);
            EmptyClipboard();
            !SetClipboardData(TEXT, h).is_null()
        }
    }
}

impl Drop for Clipboard {
    fn drop(&mut self) {
        unsafe { CloseClipboard() };
    }
}

fn watch() -> ! {
    let mut items = load();
    let mut seen = 0;
    loop {
        let now = unsafe { GetClipboardSequenceNumber() };
        if now != seen {
            seen = now;
            if let Some(text) = Clipboard::open().and_then(|c| c.text()) {
                if items.last() != Some(&text) && !text.trim().is_empty() {
                    items.push(text);
                    let excess = items.len().saturating_sub(KEEP);
                    items.drain(..excess);
                    if let Err(e) = save(&items) {
                        eprintln!("cannot save history: {e}");
                    }
                }
            }
        }
        std::thread::sleep(std::time::Duration::from_millis(500));
    }
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    match args.iter().map(String::as_str).collect::<Vec<_>>().as_slice() {
        ["watch"] => watch(),
        ["list"] => {
            for (i, item) in load().iter().enumerate().rev() {
                let line: String = item.chars().take(70).map(|c| if c.is_control() { ' ' } else { c }).collect();
                println!("{i:4}  {line}");
            }
        }
        ["restore", n] => {
            let items = load();
            let item = n.parse::<usize>().ok().and_then(|i| items.get(i));
            match (item, Clipboard::open()) {
                (Some(text), Some(c)) if c.set(text) => println!("restored entry {n}"),
                (None, _) => eprintln!("no entry {n}"),
                _ => eprintln!("clipboard is busy"),
            }
        }
        ["clear"] => {
            let _ = std::fs::remove_file(history_file());
        }
        _ => {
            eprintln!("{USAGE}");
            std::process::exit(2);
        }
    }
}
