// The page's line to the back end: operations are POSTed by name with their
// arguments as a JSON array, and the back end's scripts arrive as events.
// Every request carries this session's token, which came in the address's
// fragment and is taken out of the address bar at once.

const TOKEN_KEY = "zuvo.token";

function takeToken() {
  const match = /(?:^#|&)token=([0-9A-Fa-f]+)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem(TOKEN_KEY, match[1]);
    history.replaceState(null, "", location.pathname + location.search);
  }
  return sessionStorage.getItem(TOKEN_KEY) || "";
}

export const token = takeToken();

export class BridgeError extends Error {
  constructor(operation, status, message) {
    super(message || `${operation} failed (${status})`);
    this.operation = operation;
    this.status = status;
  }
  get unavailable() {
    return this.status === 404;
  }
}

let operations = null; // names the back end offers, once known
const missing = new Set(); // names that answered 404
const availabilityListeners = new Set();

export async function loadOperations() {
  const res = await fetch("/api/operations", { headers: { "X-ZUVO-Token": token }, cache: "no-store" });
  if (!res.ok) throw new BridgeError("operations", res.status);
  operations = new Set(await res.json());
  return operations;
}

// Whether the back end offers `name` (as far as the page knows).
export function has(name) {
  if (missing.has(name)) return false;
  return operations ? operations.has(name) : true;
}

export function onAvailability(listener) {
  availabilityListeners.add(listener);
}

export async function call(name, ...args) {
  let res;
  try {
    res = await fetch(`/api/${name}`, {
      method: "POST",
      headers: { "X-ZUVO-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify(args),
      cache: "no-store",
    });
  } catch (err) {
    throw new BridgeError(name, 0, String(err));
  }
  let body = null;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  if (!res.ok) {
    if (res.status === 404 && !missing.has(name)) {
      missing.add(name);
      availabilityListeners.forEach((fn) => fn(name));
    }
    throw new BridgeError(name, res.status, body && body.error);
  }
  return body;
}

// The back end's events: each stream event is a JSON array of
// {hook, args}; each names one of the page's hooks and its arguments. Only
// data crosses the wire, and only the hooks registered here can be reached:
// any other name (a missing hook, or a browser global) is skipped.
let pageHooks = Object.create(null);
export function setHooks(hooks) {
  pageHooks = Object.assign(Object.create(null), hooks);
}

export function dispatchEvents(text, hooks = pageHooks) {
  let batch;
  try {
    batch = JSON.parse(text);
  } catch (err) {
    console.error("page event is not JSON", err);
    return;
  }
  if (!Array.isArray(batch)) return;
  for (const event of batch) {
    if (!event || typeof event.hook !== "string" || !Array.isArray(event.args)) continue;
    if (!Object.prototype.hasOwnProperty.call(hooks, event.hook)) continue;
    const hook = hooks[event.hook];
    if (typeof hook !== "function") continue;
    try {
      hook(...event.args);
    } catch (err) {
      console.error(`page hook ${event.hook} failed`, err);
    }
  }
}

export function connectEvents(onState) {
  const source = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  source.onopen = () => onState(true);
  source.onerror = () => onState(false);
  source.onmessage = (event) => dispatchEvents(event.data);
  return source;
}
