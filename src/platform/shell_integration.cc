/*
 * Builds the command lines, desktop entries and addresses that tie the program into a desktop, and
 * edits the context-menu keys through the Registry it is given. Apart from those keys it is pure
 * string work: it starts no process and writes no file, which is left to the callers. Each target
 * format has its own quoting, so a path goes through Quoted, DesktopExecArgument or FileUri before
 * it is joined into a larger text.
 */
#include "platform/shell_integration.h"

#include <cctype>

namespace zuvo::platform {

const char* const kContextMenuKeys[2] = {"Software\\Classes\\*\\shell\\ZUVO_Scan",
                                         "Software\\Classes\\Directory\\shell\\ZUVO_Scan"};

namespace {

// Adds the quotes and escapes nothing, so the path must not contain a double quote itself.
std::string Quoted(const std::string& program) {
  return "\"" + program + "\"";
}

}  // namespace

std::vector<std::string> AutostartTaskCreateCommand(const std::string& program) {
  return {"schtasks", "/Create", "/TN", kAutostartTaskName, "/TR", Quoted(program) + " -hide",
          "/SC",      "ONLOGON", "/RL", "HIGHEST",          "/F"};
}

std::vector<std::string> AutostartTaskDeleteCommand() {
  return {"schtasks", "/Delete", "/TN", kAutostartTaskName, "/F"};
}

std::vector<std::string> AutostartTaskQueryCommand() {
  return {"schtasks", "/Query", "/TN", kAutostartTaskName};
}

ShellChange SetContextMenuKeys(Registry& registry, const std::string& program, bool on) {
  const RegRoot root = RegRoot::kCurrentUser;
  for (const char* key : kContextMenuKeys) {
    const std::string command_key = std::string(key) + "\\command";
    if (on) {
      // The chain stops at the first write that fails, and whatever was written before it stays in
      // place.
      bool written = registry.Write(root, key, std::nullopt,
                                    {RegType::kSz, std::string("ZUVO Security Scan")}) &&
                     registry.Write(root, key, "Icon", {RegType::kSz, Quoted(program) + ",0"}) &&
                     registry.Write(root, command_key, std::nullopt,
                                    {RegType::kSz, Quoted(program) + " -scan \"%1\""});
      if (!written) return ShellChange::Failed("cannot write HKEY_CURRENT_USER\\" + command_key);
    } else {
      // A key with subkeys cannot be deleted: the command first. A key
      // already gone counts as removed.
      for (const std::string& k : {command_key, std::string(key)}) {
        // The result is ignored because it is also false for a key that was not there. The lookups
        // below decide instead: a subkey, a value name or a default value still found means the
        // key has survived.
        registry.Delete(root, k, std::nullopt);
        if (!registry.SubKeys(root, k).empty() || !registry.ValueNames(root, k).empty() ||
            registry.Read(root, k, "").has_value()) {
          return ShellChange::Failed("cannot delete HKEY_CURRENT_USER\\" + k);
        }
      }
    }
  }
  return ShellChange::Ok();
}

// The two passes mirror how the entry is read, where the file's escaping is undone first and the
// Exec quoting second. The argument /a$b is "/a\$b" after the first pass and "/a\\$b" after the
// second; a single backslash ends up as four.
std::string DesktopExecArgument(const std::string& arg) {
  // Inside double quotes the Exec key wants '"', '`', '$' and '\' escaped
  // with a backslash, and '%' doubled so it is not read as a field code.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // The line below adds the second one, so 50% becomes 50%%.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Then the key file's own escaping of a string value.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      // A raw line break would end the Exec line and make the rest a new line of the entry.
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string AutostartDesktopEntry(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=ZUVO Security\n"
         "Comment=Starts ZUVO Security hidden in the tray\n"
         "Exec=" +
         DesktopExecArgument(program) +
         " -hide\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// The %f is added outside DesktopExecArgument, which would double its '%' and leave plain text in
// place of the field code.
std::string ScanDesktopEntry(const std::string& program) {
  // "%f": the program takes one path after "-scan"; for several chosen items
  // the file manager starts it once per item, and each later start hands its
  // path to the running instance.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Scan with ZUVO Security\n"
         "Exec=" +
         DesktopExecArgument(program) +
         " -scan %f\n"
         "MimeType=application/octet-stream;application/x-msdownload;"
         "application/x-ms-dos-executable;application/x-msi;application/x-ms-shortcut;"
         "application/vnd.microsoft.portable-executable;application/x-executable;"
         "application/x-sharedlib;application/x-shellscript;application/zip;"
         "application/x-7z-compressed;application/vnd.rar;inode/directory;\n"
         "Terminal=false\n"
         "NoDisplay=true\n";
}

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // The unsigned type matters: a negative char would be invalid for isalnum and would index
  // outside kHex.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  return uri;
}

bool IsWebAddress(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8))
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t rest;
  if (lower.starts_with("https://")) {
    rest = 8;
  } else if (lower.starts_with("http://")) {
    rest = 7;
  } else {
    return false;
  }
  // A scheme with nothing after it is no address.
  if (url.size() == rest) return false;
  for (unsigned char c : url) {
    // Refuses control characters, blanks and double quotes, which could split or end the address
    // inside a command line. Bytes from 0x80 up pass, so unencoded UTF-8 is accepted.
    if (c <= 0x20 || c == 0x7F || c == '"') return false;
  }
  return true;
}

}  // namespace zuvo::platform
