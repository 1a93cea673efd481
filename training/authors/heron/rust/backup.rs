//! heron-vaultbak: packs a folder into one archive file, each file sealed
//! with AES-256-GCM (BCrypt) under a key derived from a passphrase.

mod loader;

use std::ffi::c_void;
use std::io::Write;
use std::path::{Path, PathBuf};
use std::ptr::null_mut;

#[link(name = "bcrypt")]
extern "system" {
    fn BCryptOpenAlgorithmProvider(alg: *mut *mut c_void, id: *const u16, imp: *const u16, flags: u32) -> i32;
    fn BCryptSetProperty(obj: *mut c_void, prop: *const u16, input: *const u8, len: u32, flags: u32) -> i32;
    fn BCryptGenerateSymmetricKey(alg: *mut c_void, key: *mut *mut c_void, obj: *mut u8, obj_len: u32,
                                  secret: *const u8, len: u32, flags: u32) -> i32;
    fn BCryptDeriveKeyPBKDF2(prf: *mut c_void, pass: *const u8, pass_len: u32, salt: *const u8, salt_len: u32,
                             iter: u64, out: *mut u8, out_len: u32, flags: u32) -> i32;
    fn BCryptEncrypt(key: *mut c_void, input: *const u8, len: u32, info: *mut AuthInfo, iv: *mut u8, iv_len: u32,
                     out: *mut u8, out_len: u32, done: *mut u32, flags: u32) -> i32;
    fn BCryptGenRandom(alg: *mut c_void, buf: *mut u8, len: u32, flags: u32) -> i32;
}

#[repr(C)]
struct AuthInfo {
    size: u32,
    version: u32,
    nonce: *const u8,
    nonce_len: u32,
    auth: *const u8,
    auth_len: u32,
    tag: *mut u8,
    tag_len: u32,
    mac_ctx: *mut u8,
    mac_len: u32,
    aad: u32,
    data: u64,
    flags: u32,
}

const USAGE: &str = "usage: heron-vaultbak SOURCE ARCHIVE\n  the passphrase is read from HERON_BACKUP_PASSPHRASE";

struct Sealer {
    key: *mut c_void,
}

impl Sealer {
    fn new(passphrase: &str) -> Result<Self, String> {
        let mut hmac = null_mut();
        let mut aes = null_mut();
        let mut secret = [0u8; 32];
        let salt = b"heron-vaultbak/1";
        unsafe {
            if BCryptOpenAlgorithmProvider(&mut hmac, loader::wide("SHA256").as_ptr(), std::ptr::null(), 8) < 0 {
                return Err("no SHA256 provider".into());
            }
            BCryptDeriveKeyPBKDF2(hmac, passphrase.as_ptr(), passphrase.len() as u32, salt.as_ptr(), salt.len() as u32,
                                  310_000, secret.as_mut_ptr(), 32, 0);
            BCryptOpenAlgorithmProvider(&mut aes, loader::wide("AES").as_ptr(), std::ptr::null(), 0);
            let gcm = loader::wide("ChainingModeGCM");
            BCryptSetProperty(aes, loader::wide("ChainingMode").as_ptr(), gcm.as_ptr().cast(), (gcm.len() * 2) as u32, 0);
            let mut key = null_mut();
            if BCryptGenerateSymmetricKey(aes, &mut key, null_mut(), 0, secret.as_ptr(), 32, 0) < 0 {
                return Err("key setup failed".into());
            }
            Ok(Sealer { key })
        }
    }

    fn seal(&self, plain: &[u8]) -> Option<Vec<u8>> {
        let mut out = vec![0u8; 28 + plain.len()];
        let (head, body) = out.split_at_mut(28);
        let (nonce, tag) = head.split_at_mut(12);
        let mut info = AuthInfo {
            size: std::mem::size_of::<AuthInfo>() as u32, version: 1, nonce: nonce.as_ptr(), nonce_len: 12,
            auth: std::ptr::null(), auth_len: 0, tag: tag.as_mut_ptr(), tag_len: 16, mac_ctx: null_mut(), mac_len: 0,
            aad: 0, data: 0, flags: 0,
        };
        let mut done = 0;
        unsafe {
            BCryptGenRandom(null_mut(), nonce.as_mut_ptr(), 12, 2);
            info.nonce = nonce.as_ptr();
            let st = BCryptEncrypt(self.key, plain.as_ptr(), plain.len() as u32, &mut info, null_mut(), 0,
                                   body.as_mut_ptr(), body.len() as u32, &mut done, 0);
            (st >= 0).then(|| out)
        }
    }
}

fn files(root: &Path) -> Vec<PathBuf> {
    let mut out = Vec::new();
    let mut todo = vec![root.to_path_buf()];
    while let Some(dir) = todo.pop() {
        for e in std::fs::read_dir(&dir).into_iter().flatten().flatten() {
            match e.file_type() {
                Ok(t) if t.is_dir() => todo.push(e.path()),
                Ok(t) if t.is_file() => out.push(e.path()),
                _ => {}
            }
        }
    }
    out.sort();
    out
}

fn run() -> Result<(), String> {
    let args: Vec<String> = std::env::args().skip(1).collect();
    if args.len() != 2 || args[0] == "--help" {
        return Err(USAGE.into());
    }
    let pass = std::env::var("HERON_BACKUP_PASSPHRASE").map_err(|_| "HERON_BACKUP_PASSPHRASE is not set")?;
    if pass.len() < 10 {
        return Err("passphrase must have at least 10 characters".into());
    }
    let sealer = Sealer::new(&pass)?;
    let root = Path::new(&args[0]);
    let mut out = std::fs::File::create(&args[1]).map_err(|e| format!("{}: {e}", args[1]))?;
    out.write_all(b"HVB1").map_err(|e| e.to_string())?;
    let (mut count, mut bytes) = (0usize, 0usize);
    for file in files(root) {
        let data = match std::fs::read(&file) {
            Ok(d) => d,
            Err(e) => {
                eprintln!("skipped {}: {e}", file.display());
                continue;
            }
        };
        let name = file.strip_prefix(root).unwrap_or(&file).to_string_lossy().into_owned();
        let sealed = sealer.seal(&data).ok_or_else(|| format!("cannot seal {name}"))?;
        for part in [&(name.len() as u32).to_le_bytes()[..], name.as_bytes(), &(sealed.len() as u64).to_le_bytes(), &sealed] {
            out.write_all(part).map_err(|e| e.to_string())?;
        }
        count += 1;
        bytes += data.len();
    }
    println!("{count} files ({bytes} bytes) sealed into {}", args[1]);
    Ok(())
}

fn main() {
    if let Err(e) = run() {
        eprintln!("{e}");
        std::process::exit(2);
    }
}
