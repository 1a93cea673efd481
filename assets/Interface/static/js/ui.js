// Small DOM helpers shared by the views.
import { t } from "./i18n.js";

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === false || value === null || value === undefined) continue;
    if (name === "class") node.className = value;
    else if (name === "text") node.textContent = value;
    else if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
    else if (name === "dataset") Object.assign(node.dataset, value);
    else node.setAttribute(name, value === true ? "" : value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// A short message in the corner, read out by screen readers.
export function toast(message, kind = "info") {
  const box = document.getElementById("toasts");
  const item = el("div", { class: `toast toast-${kind}`, text: message });
  box.append(item);
  setTimeout(() => item.classList.add("leaving"), 4500);
  setTimeout(() => item.remove(), 5000);
}

// The page's own yes/no question; resolves true for OK.
export function confirmDialog(message) {
  const dialog = document.getElementById("confirm-dialog");
  document.getElementById("confirm-text").textContent = message;
  return new Promise((resolve) => {
    const answer = (event) => dialog.close(event.currentTarget.value);
    const buttons = dialog.querySelectorAll("button[value]");
    buttons.forEach((b) => b.addEventListener("click", answer));
    dialog.addEventListener(
      "close",
      () => {
        buttons.forEach((b) => b.removeEventListener("click", answer));
        resolve(dialog.returnValue === "ok");
      },
      { once: true },
    );
    dialog.returnValue = "cancel";
    dialog.showModal();
    dialog.querySelector("button[value=cancel]").focus();
  });
}

// Asks with answers of its own besides Cancel: `choices` are [{value, key}],
// the last one the primary. Gives the chosen value, or null for Cancel.
export async function chooseDialog(message, choices) {
  const dialog = document.getElementById("confirm-dialog");
  const row = dialog.querySelector(".dialog-buttons");
  const ok = row.querySelector("button[value=ok]");
  const extra = choices.map((c, i) =>
    el("button", { type: "button", value: c.value, class: i === choices.length - 1 ? "primary" : null, dataset: { i18n: c.key }, text: t(c.key) }),
  );
  ok.hidden = true;
  row.append(...extra);
  try {
    await confirmDialog(message);
    const answer = dialog.returnValue;
    return choices.some((c) => c.value === answer) ? answer : null;
  } finally {
    extra.forEach((b) => b.remove());
    ok.hidden = false;
  }
}

// 1536 -> "1.5 KB": whole bytes, then one decimal.
export function formatSize(bytes) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${unit ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function formatTime(seconds) {
  if (typeof seconds !== "number") return "";
  return new Date(seconds * 1000).toLocaleString(document.documentElement.lang);
}

// Reports a failed call: an operation this version lacks, or another failure.
export function reportFailure(err) {
  if (err && err.unavailable) toast(t("common.unavailable"), "warn");
  else toast(t("common.failed"), "error");
  console.error(err);
}

// Enables `controls` when every operation is there; shows `note` otherwise.
export function requireOperations(has, names, controls, note) {
  const ok = names.every((name) => has(name));
  for (const control of controls) control.disabled = !ok;
  if (note) note.hidden = ok;
  return ok;
}

// A full path on either system: "/…", "C:\…" or "C:/…", or "\\server\…".
// A relative one would be read against the program's working folder.
export function isAbsolutePath(text) {
  return /^\//.test(text) || /^[A-Za-z]:[\\/]/.test(text) || /^\\\\[^\\]/.test(text);
}

// Asks for one full path in the page itself, where no system picker can be
// shown; resolves the trimmed path, or null when cancelled.
export function askPath(title) {
  const dialog = document.getElementById("path-dialog");
  const form = document.getElementById("path-dialog-form");
  const input = document.getElementById("path-dialog-input");
  const error = document.getElementById("path-dialog-error");
  const cancel = document.getElementById("path-dialog-cancel");
  document.getElementById("path-dialog-title").textContent = title;
  input.value = "";
  error.hidden = true;
  return new Promise((resolve) => {
    const submit = (event) => {
      event.preventDefault();
      const path = input.value.trim();
      if (!isAbsolutePath(path)) {
        error.textContent = t("path.not_absolute");
        error.hidden = false;
        input.focus();
        return;
      }
      dialog.close("ok");
    };
    const dismiss = () => dialog.close("cancel");
    form.addEventListener("submit", submit);
    cancel.addEventListener("click", dismiss);
    dialog.addEventListener(
      "close",
      () => {
        form.removeEventListener("submit", submit);
        cancel.removeEventListener("click", dismiss);
        resolve(dialog.returnValue === "ok" ? input.value.trim() : null);
      },
      { once: true },
    );
    dialog.returnValue = "cancel";
    dialog.showModal();
    input.focus();
  });
}

// 75 -> "1:15", 3725 -> "1:02:05".
export function formatDuration(seconds) {
  const total = Math.max(0, Math.floor(seconds || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}
