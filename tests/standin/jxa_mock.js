// Runs one JavaScript for Automation script as osascript does (top level, then run(argv);
// the returned value on standard output, console.log and errors on standard error), against
// a recording mock of the bridge: ObjC.import, $ with the frameworks the program's scripts
// import, the CoreGraphics event and capture calls, the accessibility test, NSScreen,
// Application('System Events') with processes and windows, the script's own application
// (Application.currentApplication) with its standard additions' displayNotification, and delay.
//
//   node jxa_mock.js <name> <script> [args...]
//
// The mock is strict where the real bridge would quietly misbehave: an unknown framework,
// a call before its framework is imported, a wrong argument count or type all throw, so a
// typo in a script fails its test. It reads the scenario (ZELK_STANDIN_SCENARIO):
//   displays: [{X, Y, W, H, Scale}]  top-down, as the program reports them; NSScreen gives
//                                    them as bottom-up frames against the first one
//   ns_screens: [{x, y, w, h, scale}]  bottom-up frames given as they are (instead)
//   ax: false                 not trusted for accessibility: AXIsProcessTrusted is false and
//                             reading windows fails with -25211
//   automation: false         System Events refuses Apple events (-1743)
//   screen_recording: false   CGPreflightScreenCaptureAccess is false
//   scroll2: false            no CGEventCreateScrollWheelEvent2 (systems before macOS 13)
//   apps: [{name, pid, frontmost, background, unreadable,
//           windows: [{title, x, y, w, h, minimized, unreadable, noraise}]}]
// and appends one line to the log (ZELK_STANDIN_LOG) when the run ends:
//   {"tool": "jxa", "script": name, "calls": [{"fn", "args"[, "event"]}]}
// where an event argument is written "#<n>" and a posted event carries its fields. Of
// System Events it records applicationProcesses.whose (the filter), set (property, pid,
// value) and perform (action, pid, window index); a window title null has no name.
// Deterministic; touches nothing but its two files. delay sleeps for real.
'use strict';
const fs = require('fs');
const vm = require('vm');

const [name, source, ...argv] = process.argv.slice(2);
const scenario = (() => {
  try {
    return JSON.parse(fs.readFileSync(process.env.ZELK_STANDIN_SCENARIO, 'utf8'));
  } catch (e) {
    return {};
  }
})();
const calls = [];

function finish(code) {
  if (process.env.ZELK_STANDIN_LOG) {
    const line = JSON.stringify({tool: 'jxa', script: name, calls: calls}) + '\n';
    fs.appendFileSync(process.env.ZELK_STANDIN_LOG, line, {mode: 0o600});
  }
  process.exit(code);
}

// Errors as the bridge raises them: the Apple event error number travels with the error.
function appleError(message, number) {
  const e = new Error(message);
  e.errorNumber = number;
  return e;
}

// ---- the C side: typed arguments, recorded calls

let nextEvent = 1;
const events = new WeakSet();
const kinds = {
  int: (v) => Number.isInteger(v),
  num: (v) => typeof v === 'number' && Number.isFinite(v),
  bool: (v) => typeof v === 'boolean',
  null: (v) => v === null,
  point: (v) => v !== null && typeof v === 'object' && kinds.num(v.x) && kinds.num(v.y),
  event: (v) => events.has(v),
  dict: (v) => v !== null && typeof v === 'object',
};

function shown(v) {
  if (events.has(v)) return '#' + v.id;
  if (v && v.objc) return {$: v.objc};
  return v;
}

// A C function of `types`; `body` gets the checked arguments.
function cfunc(fn, types, body) {
  return function (...args) {
    if (args.length !== types.length) {
      throw new TypeError(`${fn} takes ${types.length} arguments, got ${args.length}`);
    }
    types.forEach((t, i) => {
      if (!kinds[t](args[i])) throw new TypeError(`${fn}: argument ${i + 1} is not ${t}`);
    });
    const rec = {fn: fn, args: args.map(shown)};
    calls.push(rec);
    return body ? body(rec, ...args) : undefined;
  };
}

function newEvent(fields) {
  const e = Object.assign({id: nextEvent++}, fields);
  events.add(e);
  return e;
}

// The event's fields as posted: the click state only when one was set.
function snapshot(e) {
  const out = {};
  for (const k of Object.keys(e)) if (k !== 'id') out[k] = e[k];
  return out;
}

const coreGraphics = {
  CGEventCreateMouseEvent: cfunc('CGEventCreateMouseEvent', ['null', 'int', 'point', 'int'],
      (r, src, type, at, button) => newEvent({kind: 'mouse', type: type, x: at.x, y: at.y,
                                              button: button})),
  CGEventCreateKeyboardEvent: cfunc('CGEventCreateKeyboardEvent', ['null', 'int', 'bool'],
      (r, src, code, down) => newEvent({kind: 'key', code: code, down: down})),
  CGEventSetIntegerValueField: cfunc('CGEventSetIntegerValueField', ['event', 'int', 'int'],
      (r, e, field, value) => {
        if (field !== 1) throw new TypeError('only the click state (field 1) is known here');
        e.state = value;
      }),
  CGEventSetFlags: cfunc('CGEventSetFlags', ['event', 'int'], (r, e, flags) => {
    if (flags < 0) throw new TypeError('CGEventSetFlags: negative flags');
    e.flags = flags;
  }),
  CGEventSetLocation: cfunc('CGEventSetLocation', ['event', 'point'], (r, e, at) => {
    e.x = at.x;
    e.y = at.y;
  }),
  CGEventPost: cfunc('CGEventPost', ['int', 'event'], (r, tap, e) => {
    r.event = snapshot(e);
  }),
  CGPreflightScreenCaptureAccess: cfunc('CGPreflightScreenCaptureAccess', [],
      () => scenario.screen_recording !== false),
  CGRequestScreenCaptureAccess: cfunc('CGRequestScreenCaptureAccess', [],
      () => scenario.screen_recording !== false),
};
// The variadic call takes its wheel count and that many amounts.
coreGraphics.CGEventCreateScrollWheelEvent = function (...args) {
  const n = Number.isInteger(args[2]) && args[2] >= 1 && args[2] <= 3 ? args[2] : 0;
  const types = ['null', 'int', 'int'].concat(Array(n).fill('num'));
  return cfunc('CGEventCreateScrollWheelEvent', types, (r, src, units, count, ...amounts) =>
      newEvent({kind: 'scroll', units: units, amounts: amounts}))(...args);
};
if (scenario.scroll2 !== false) {
  coreGraphics.CGEventCreateScrollWheelEvent2 = cfunc('CGEventCreateScrollWheelEvent2',
      ['null', 'int', 'int', 'num', 'num', 'num'], (r, src, units, count, ...amounts) => {
        if (count < 1 || count > 3) throw new TypeError('wheel count must be 1 to 3');
        return newEvent({kind: 'scroll', units: units, amounts: amounts.slice(0, count)});
      });
}

const accessibility = {
  AXIsProcessTrusted: cfunc('AXIsProcessTrusted', [], () => scenario.ax !== false),
  AXIsProcessTrustedWithOptions: cfunc('AXIsProcessTrustedWithOptions', ['dict'],
      () => scenario.ax !== false),
};

// ---- the Objective-C side

function nsArray(items) {
  return {
    get count() { return items.length; },
    objectAtIndex(i) {
      if (!Number.isInteger(i) || i < 0 || i >= items.length) {
        throw new Error(`NSRangeException: index ${i} beyond bounds`);
      }
      return items[i];
    },
  };
}

// Frames bottom-up, measured from the bottom of the first screen, as AppKit gives them.
function frames() {
  if (scenario.ns_screens) return scenario.ns_screens;
  const list = scenario.displays || [];
  if (list.length === 0) return [];
  const ref = list[0].H;
  return list.map((d) => ({x: d.X, y: ref - (d.Y + d.H), w: d.W, h: d.H, scale: d.Scale}));
}

const appKit = {
  NSScreen: {
    get screens() {
      calls.push({fn: 'NSScreen.screens', args: []});
      return nsArray(frames().map((f) => ({
        frame: {origin: {x: f.x, y: f.y}, size: {width: f.w, height: f.h}},
        backingScaleFactor: f.scale,
      })));
    },
  },
};

const frameworks = {
  Foundation: {},
  AppKit: appKit,
  CoreGraphics: coreGraphics,
  ApplicationServices: Object.assign({}, coreGraphics, accessibility),
  stdlib: {exit: (code) => finish(code)},
};

const imported = {};
const $ = new Proxy(function (value) { return {objc: value}; }, {
  get: (target, key) => imported[key],
});
const ObjC = {
  import(framework) {
    const symbols = frameworks[framework];
    if (!symbols) throw new Error(`Can't find the framework ${framework}`);
    Object.assign(imported, symbols);
    return true;
  },
};

// ---- System Events

const cantGet = () => appleError("Can't get object.", -1728);

function refuseAutomation() {
  if (scenario.automation === false) {
    throw appleError('Not authorized to send Apple events to System Events.', -1743);
  }
}

function windowSpec(app, j) {
  const w = app.windows[j];
  const read = (f) => () => {
    if (w.unreadable) throw cantGet();
    return f();
  };
  return {
    position: read(() => [w.x || 0, w.y || 0]),
    size: read(() => [w.w === undefined ? 100 : w.w, w.h === undefined ? 100 : w.h]),
    name: read(() => (w.title === undefined ? '' : w.title)),
    attributes: {
      byName: (attr) => ({
        value() {
          if (attr !== 'AXMinimized') throw cantGet();
          return w.minimized === true;
        },
      }),
    },
    actions: {
      byName: (action) => ({
        perform() {
          calls.push({fn: 'perform', args: [action, app.pid, j]});
          if (action !== 'AXRaise' || w.noraise) throw cantGet();
        },
      }),
    },
  };
}

function processSpec(app) {
  const read = (f) => () => {
    if (app.unreadable) throw cantGet();
    return f();
  };
  const p = {
    name: read(() => app.name),
    unixId: read(() => app.pid),
    backgroundOnly: read(() => app.background === true),
    windows: read(() => {
      if (scenario.ax === false) throw appleError('ZELK is not allowed assistive access.', -25211);
      return (app.windows || []).map((w, j) => windowSpec(app, j));
    }),
  };
  Object.defineProperty(p, 'frontmost', {
    get: () => read(() => app.frontmost === true),
    set: (v) => calls.push({fn: 'set', args: ['frontmost', app.pid, v]}),
  });
  return p;
}

const processFields = {
  name: (a) => a.name,
  unixId: (a) => a.pid,
  backgroundOnly: (a) => a.background === true,
  frontmost: (a) => a.frontmost === true,
};

// An element list: called, it gives the matching processes; whose() narrows it.
function processList(filter) {
  const list = function () {
    refuseAutomation();
    return (scenario.apps || [])
        .filter((a) => Object.keys(filter).every((k) => {
          if (!processFields[k]) throw cantGet();
          return processFields[k](a) === filter[k];
        }))
        .map(processSpec);
  };
  list.whose = (more) => {
    calls.push({fn: 'applicationProcesses.whose', args: [more]});
    return processList(Object.assign({}, filter, more));
  };
  return list;
}

function Application(app) {
  if (app !== 'System Events') throw appleError("Application can't be found.", -2700);
  return {applicationProcesses: processList({})};
}
// The script's own application; displayNotification needs its standard additions on.
Application.currentApplication = function () {
  calls.push({fn: 'currentApplication', args: []});
  let additions = false;
  return {
    get includeStandardAdditions() { return additions; },
    set includeStandardAdditions(v) {
      calls.push({fn: 'includeStandardAdditions', args: [v]});
      additions = v === true;
    },
    displayNotification(text, options) {
      if (!additions) throw appleError('Message not understood.', -1708);
      if (typeof text !== 'string' || !kinds.dict(options) ||
          Object.keys(options).some((k) => k !== 'withTitle' && k !== 'subtitle' &&
                                            k !== 'soundName') ||
          (options.withTitle !== undefined && typeof options.withTitle !== 'string')) {
        throw new TypeError('displayNotification takes a text and {withTitle, subtitle, soundName}');
      }
      calls.push({fn: 'displayNotification', args: [text, options]});
    },
  };
};

function delay(seconds) {
  if (!kinds.num(seconds) || seconds < 0) throw new TypeError('delay takes seconds');
  calls.push({fn: 'delay', args: [seconds]});
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, seconds * 1000);
}

// ---- the run, printed as osascript prints it

const console = {log: (...a) => fs.writeSync(2, a.map(String).join(' ') + '\n')};
const context = vm.createContext({ObjC: ObjC, $: $, Application: Application, delay: delay,
                                  console: console});
let script;
try {
  script = new vm.Script(source);
} catch (e) {
  fs.writeSync(2, `syntax error: ${e} (-2700)\n`);
  finish(1);
}
try {
  let result = script.runInContext(context);
  if (typeof context.run === 'function') result = context.run(argv);
  if (result !== undefined) fs.writeSync(1, String(result) + '\n');
} catch (e) {
  const number = e && e.errorNumber !== undefined ? e.errorNumber : -2700;
  fs.writeSync(2, `execution error: Error: ${e} (${number})\n`);
  finish(1);
}
finish(0);
