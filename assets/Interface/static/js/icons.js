// Line icons drawn in the text colour.
const PATHS = {
  shield: "M12 3l7 3v5c0 4.6-3 8.4-7 10-4-1.6-7-5.4-7-10V6l7-3z",
  check: "M8.5 12.5l2.5 2.5 4.5-5",
  scan: "M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM20 20l-4-4",
  box: "M4 8l8-4 8 4v8l-8 4-8-4V8zM4 8l8 4 8-4M12 12v8",
  list: "M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01",
  window: "M4 5h16v14H4zM4 9h16M7 7h.01M9.5 7h.01",
  tools: "M14.5 6.5a4 4 0 0 0-5.3 5.3L4 17l3 3 5.2-5.2a4 4 0 0 0 5.3-5.3l-2.5 2.5-2.5-.5-.5-2.5 2.5-2.5z",
  log: "M6 3h9l4 4v14H6zM15 3v4h4M9 12h7M9 16h7",
  gear: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM19.4 13.5l1.6 1.2-2 3.4-1.9-.7a7 7 0 0 1-1.7 1l-.3 2h-4l-.3-2a7 7 0 0 1-1.7-1l-1.9.7-2-3.4 1.6-1.2a7 7 0 0 1 0-3L3.2 9.3l2-3.4 1.9.7a7 7 0 0 1 1.7-1l.3-2h4l.3 2a7 7 0 0 1 1.7 1l1.9-.7 2 3.4-1.6 1.2a7 7 0 0 1 0 3z",
  minimize: "M6 12h12",
  close: "M7 7l10 10M17 7L7 17",
  file: "M7 3h7l4 4v14H7zM14 3v4h4",
  folder: "M3 6h6l2 2h10v11H3z",
  drive: "M3 14h18v5H3zM5 14l3-9h8l3 9M17 16.5h.01",
  smart: "M12 3l2.2 5.3L20 9l-4.4 3.8L17 19l-5-3-5 3 1.4-6.2L4 9l5.8-.7z",
  cpu: "M7 7h10v10H7zM10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4",
  network: "M12 3v6M5 21v-4h14v4M12 9v8M8 9h8V5H8z",
  broom: "M14 3l-4 9M6 12h10l2 9H4z",
  memory: "M4 7h16v10H4zM8 7v10M12 7v10M16 7v10",
  rocket: "M12 3c3 2 5 6 4 11l-2 3h-4l-2-3c-1-5 1-9 4-11zM10 17l-2 4M14 17l2 4M12 9h.01",
  info: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 11v5M12 8h.01",
  wrench: "M14.5 6.5a4 4 0 0 0-5.3 5.3L4 17l3 3 5.2-5.2a4 4 0 0 0 5.3-5.3l-2.5 2.5-2.5-.5-.5-2.5 2.5-2.5z",
};

export function icon(name, className = "icon") {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("class", className);
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", PATHS[name] || "");
  svg.append(path);
  return svg;
}

// Puts the named icon into every element marked data-icon.
export function placeIcons(root = document) {
  for (const host of root.querySelectorAll("[data-icon]")) {
    host.prepend(icon(host.dataset.icon, host.dataset.iconClass || "icon"));
  }
}
