//! heron-pass: a tiny password store. Entries are kept in a file under the
//! profile, each secret wrapped with DPAPI (CryptProtectData) for the
//! current user.

mod loader;

use std::collections::BTreeMap;
use std::ffi::c_void;
use std::path::PathBuf;
use std::ptr::null_mut;

#[repr(C)]
struct Blob {
    len: u32,
    data: *mut u8,
}

#[link(name = "crypt32")]
extern "system" {
    fn CryptProtectData(input: *const Blob, desc: *const u16, entropy: *const Blob, r: *mut c_void,
                        prompt: *mut c_void, flags: u32, out: *mut Blob) -> i32;
    fn CryptUnprotectData(input: *const Blob, desc: *mut *mut u16, entropy: *const Blob, r: *mut c_void,
                          prompt: *mut c_void, flags: u32, out: *mut Blob) -> i32;
}

#[link(name = "kernel32")]
extern "system" {
    fn LocalFree(p: *mut c_void) -> *mut c_void;
}

const USAGE: &str = "usage: heron-pass add NAME SECRET | get NAME | list | remove NAME";
const ENTROPY: &[u8] = b"heron-pass entropy v1";

fn store() -> PathBuf {
    PathBuf::from(std::env::var("APPDATA").unwrap_or_else(|_| ".".into())).join("heron-pass.db")
}

fn dpapi(input: &[u8], protect: bool) -> Option<Vec<u8>> {
    let mut copy = input.to_vec();
    let mut ent = ENTROPY.to_vec();
    let blob = Blob { len: copy.len() as u32, data: copy.as_mut_ptr() };
    let entropy = Blob { len: ent.len() as u32, data: ent.as_mut_ptr() };
    let mut out = Blob { len: 0, data: null_mut() };
    let ok = unsafe {
        if protect {
            CryptProtectData(&blob, loader::wide("heron-pass").as_ptr(), &entropy, null_mut(), null_mut(), 1, &mut out)
        } else {
            CryptUnprotectData(&blob, null_mut(), &entropy, null_mut(), null_mut(), 1, &mut out)
        }
    };
    if ok == 0 {
        return None;
    }
    let v = unsafe { std::slice::from_raw_parts(out.data, out.len as usize).to_vec() };
    unsafe { LocalFree(out.data.cast()) };
    Some(v)
}

fn hex(b: &[u8]) -> String {
    b.iter().map(|x| format!("{x:02x}")).collect()
}

fn unhex(s: &str) -> Option<Vec<u8>> {
    (0..s.len()).step_by(2).map(|i| s.get(i..i + 2).and_then(|p| u8::from_str_radix(p, 16).ok())).collect()
}

fn load() -> BTreeMap<String, String> {
    std::fs::read_to_string(store())
        .unwrap_or_default()
        .lines()
        .filter_map(|l| l.split_once('\t'))
        .map(|(k, v)| (k.to_owned(), v.to_owned()))
        .collect()
}

fn save(m: &BTreeMap<String, String>) -> Result<(), String> {
    let text: String = m.iter().map(|(k, v)| format!("{k}\t{v}\n")).collect();
    std::fs::write(store(), text).map_err(|e| format!("cannot write {}: {e}", store().display()))
}

fn run(args: &[String]) -> Result<(), String> {
    let mut entries = load();
    match args.iter().map(String::as_str).collect::<Vec<_>>().as_slice() {
        ["add", name, secret] => {
            let wrapped = dpapi(secret.as_bytes(), true).ok_or("CryptProtectData failed")?;
            entries.insert(name.to_string(), hex(&wrapped));
            save(&entries)
        }
        ["get", name] => {
            let wrapped = entries.get(*name).and_then(|h| unhex(h)).ok_or_else(|| format!("no entry {name}"))?;
            let plain = dpapi(&wrapped, false).ok_or("this entry belongs to another user or machine")?;
            println!("{}", String::from_utf8_lossy(&plain));
            Ok(())
        }
        ["list"] => {
            entries.keys().for_each(|k| println!("{k}"));
            Ok(())
        }
        ["remove", name] => {
            entries.remove(*name).ok_or_else(|| format!("no entry {name}"))?;
            save(&entries)
        }
        _ => Err(USAGE.into()),
    }
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    if let Err(e) = run(&args) {
        eprintln!("{e}");
        std::process::exit(1);
    }
}
