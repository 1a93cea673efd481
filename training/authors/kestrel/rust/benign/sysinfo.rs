// Prints basic facts about this computer, for a support ticket.
#[link(name = "kernel32")]
extern "system" {
    fn GetTickCount64() -> u64;
    fn GetCurrentProcessId() -> u32;
}

fn main() {
    let up = unsafe { GetTickCount64() } / 1000;
    println!("uptime: {}h {}m", up / 3600, (up / 60) % 60);
    println!("process: {}", unsafe { GetCurrentProcessId() });
    for var in ["COMPUTERNAME", "USERNAME", "PROCESSOR_IDENTIFIER", "NUMBER_OF_PROCESSORS", "OS"] {
        println!("{}: {}", var, std::env::var(var).unwrap_or_else(|_| "?".into()));
    }
}
