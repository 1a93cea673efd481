// Shows the size of each folder below a path, largest first.
use std::fs;
use std::path::Path;

fn size(p: &Path) -> u64 {
    let mut total = 0;
    if let Ok(entries) = fs::read_dir(p) {
        for e in entries.flatten() {
            let md = match e.metadata() { Ok(m) => m, Err(_) => continue };
            total += if md.is_dir() { size(&e.path()) } else { md.len() };
        }
    }
    total
}

fn main() {
    let root = std::env::args().nth(1).unwrap_or_else(|| ".".into());
    let mut rows: Vec<(u64, String)> = fs::read_dir(&root).map(|d| d.flatten()
        .filter(|e| e.path().is_dir())
        .map(|e| (size(&e.path()), e.file_name().to_string_lossy().into_owned())).collect()).unwrap_or_default();
    rows.sort_by(|a, b| b.0.cmp(&a.0));
    for (s, n) in rows { println!("{:>12} {}", s, n); }
}
