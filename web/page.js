// The page: the nine programs as cards; the chosen one runs live in the
// canvas, from its own module (PROGRAM.js, made by the web build from the
// same C++ as the desktop programs). The page's address names the run:
//   ?program=NAME   which of the nine
//   &clock=SECONDS  the clock, as VGA_CLOCK (e.g. 1766412345.67); else now
//   &speed=N        slow motion, as VGA_SPEED (drawing operations a second)
//   &input=LINE     the line typed on the console (cellrule's rule)
// The settings go to the program as its environment, to the platform's own
// settings parser; a bad one ends the run with the platform's message.
//
// For tests, document.body.dataset.state is idle, loading, running,
// complete (the picture is drawn and the program waits for a key), ended or
// failed; dataset.typing is true while the console reads a line typed on
// the canvas; window.chaosDemos.run describes the current run.
import { programs, software } from './programs.js';
import { withText } from './png_text.js';

const canvas = document.getElementById('screen');
const list = document.getElementById('programs');
const againButton = document.getElementById('again');
const speedSelect = document.getElementById('speed');
const saveButton = document.getElementById('save');
const statusLine = document.getElementById('status');
const facts = document.getElementById('facts');
const messages = document.getElementById('messages');

const timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
const names = new Set(programs.map((p) => p.name));
// Each program's WebAssembly, compiled once for all its runs.
const compiled = new Map();
let current = null;

window.chaosDemos = { programs, get run() { return current && current.facts; } };

function setState(state) {
  document.body.dataset.state = state;
}

// The instant now as a VGA_CLOCK value: seconds and hundredths.
function clockNow() {
  const ms = Date.now();
  const hundredths = Math.floor((ms % 1000) / 10);
  return `${Math.floor(ms / 1000)}.${String(hundredths).padStart(2, '0')}`;
}

function shellWord(text) {
  return /^[A-Za-z0-9_.,:/=+-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}

function showFacts(run) {
  const read = run.facts.complete;
  // Until the picture is complete the clock is the one the run was given;
  // then the program has said whether it read one.
  const clock = read ? read.clock : run.facts.clock;
  const input = read ? read.input : run.facts.input;
  document.getElementById('clock').textContent =
    clock !== null ? clock : 'not read: this picture is the same on every run';
  const hasInput = input !== null && input !== undefined;
  document.getElementById('input-term').hidden = !hasInput;
  document.getElementById('input-value').hidden = !hasInput;
  document.getElementById('input').textContent = hasInput ? input : '';
  const words = [];
  if (clock !== null) words.push(`TZ=${shellWord(timeZone)}`, `VGA_CLOCK=${clock}`);
  if (run.facts.speed) words.push(`VGA_SPEED=${run.facts.speed}`);
  words.push(`build/bin/${run.facts.program}`);
  if (hasInput) words.push(`<<< ${shellWord(input)}`);
  document.getElementById('command').textContent = words.join(' ');
  document.getElementById('link').href = location.href;
  facts.hidden = false;
}

function say(line) {
  messages.hidden = false;
  messages.textContent += `${line}\n`;
  messages.scrollTop = messages.scrollHeight;
}

// The whole-number multiple of the canvas's own pixels that fits the stage
// and the window with the row of controls below it, in the screen's own
// pixels; where not even one fits, the largest 4:3 size that does.
function fitCanvas() {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.parentElement.clientWidth;
  const top = canvas.getBoundingClientRect().top + window.scrollY;
  const height = Math.max(240, window.innerHeight - top - 56);
  const fits = Math.min((width * ratio) / 640, (height * ratio) / 480);
  const scale = fits >= 1 ? Math.floor(fits) / ratio : Math.min(width / 640, height / 480);
  canvas.style.width = `${640 * scale}px`;
  canvas.style.height = `${480 * scale}px`;
}

function compile(name) {
  if (!compiled.has(name)) {
    const wasm = fetch(`${name}.wasm`).then((response) => {
      if (!response.ok) throw new Error(`${name}.wasm: ${response.status} ${response.statusText}`);
      return response.arrayBuffer();
    });
    compiled.set(name, wasm.then((bytes) => WebAssembly.compile(bytes)));
  }
  return compiled.get(name);
}

function setAddress(facts) {
  const address = new URLSearchParams({ program: facts.program, clock: facts.clock });
  if (facts.speed) address.set('speed', facts.speed);
  if (facts.input !== null) address.set('input', facts.input);
  history.replaceState(null, '', `?${address}`);
}

function stopCurrent() {
  if (current && current.module) current.module.vgaStop();
  current = null;
}

async function start(program, { clock = clockNow(), speed = speedSelect.value, input = null } = {}) {
  stopCurrent();
  const run = {
    module: null,
    typedAhead: false,
    facts: {
      program, clock, speed: speed || null, input,
      complete: null, status: null, error: null,
      loadMs: null, startedAt: null, completedAt: null, endedAt: null,
    },
  };
  current = run;
  const isCurrent = () => current === run;
  setAddress(run.facts);
  setState('loading');
  document.body.dataset.typing = 'false';
  for (const button of list.querySelectorAll('button')) {
    button.setAttribute('aria-current', String(button.dataset.program === program));
  }
  messages.textContent = '';
  messages.hidden = true;
  statusLine.textContent = `Loading ${program} …`;
  againButton.disabled = false;
  saveButton.disabled = false;
  showFacts(run);
  const context = canvas.getContext('2d', { alpha: false });
  context.fillStyle = '#000';
  context.fillRect(0, 0, 640, 480);

  try {
    const loading = performance.now();
    const [factory, wasm] = await Promise.all([
      import(`./${program}.js`).then((m) => m.default),
      compile(program),
    ]);
    run.module = await factory({
      canvas,
      noInitialRun: true,
      thisProgram: program,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
        return {};
      },
      preRun: [(module) => {
        module.ENV.VGA_CLOCK = clock;
        if (speed) module.ENV.VGA_SPEED = speed;
      }],
      // Standard output is the console's text, on the canvas already.
      print: (line) => console.log(line),
      printErr: (line) => { if (isCurrent()) say(line); },
      onTyping(on) {
        if (!isCurrent()) return;
        document.body.dataset.typing = String(on);
        statusLine.textContent = on
          ? `${program} reads a line: type it on the picture, Enter ends it.`
          : `${program} is drawing …`;
        // The line the address names, typed once the console reads, as a
        // person would type it.
        if (on && input !== null && !run.typedAhead) {
          run.typedAhead = true;
          run.module.vgaType(input);
        }
      },
      onComplete(info) {
        if (!isCurrent()) return;
        run.facts.complete = info;
        run.facts.completedAt = performance.now();
        // The address names the line as typed, so the link draws it again.
        setAddress({ ...run.facts, input: info.input ?? run.facts.input });
        setState('complete');
        statusLine.textContent = 'Complete: press any key on the picture to end the program.';
        showFacts(run);
      },
    });
    if (!isCurrent()) return;
    run.facts.loadMs = performance.now() - loading;

    setState('running');
    statusLine.textContent = `${program} is drawing …`;
    canvas.focus();
    run.facts.startedAt = performance.now();
    const status = await run.module.vgaRun();
    if (!isCurrent()) return;
    run.facts.status = status;
    run.facts.endedAt = performance.now();
    setState('ended');
    statusLine.textContent = status === 0 ? `${program} ended.` : `${program} ended with status ${status}.`;
  } catch (error) {
    if (!isCurrent()) return;
    run.facts.error = String(error);
    setState('failed');
    statusLine.textContent = `${program} failed.`;
    say(String(error));
  }
}

// A key as the program gets it: a character's code point, the PC's codes
// for Enter, Backspace, Tab and Escape, another non-zero code for the other
// keys; 0 for a modifier or lock key alone, which is no key.
const namedKeys = { Enter: 13, Backspace: 8, Tab: 9, Escape: 27, Delete: 127 };
const noKeys = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'Fn',
  'CapsLock', 'NumLock', 'ScrollLock', 'Dead', 'Unidentified']);

function keyCode(event) {
  if (noKeys.has(event.key)) return 0;
  if ([...event.key].length === 1) return event.key.codePointAt(0);
  if (event.key in namedKeys) return namedKeys[event.key];
  return 0x40000000 | (event.keyCode & 0xffff);
}

canvas.addEventListener('keydown', (event) => {
  const state = document.body.dataset.state;
  if (!current || !current.module || (state !== 'running' && state !== 'complete')) return;
  const code = keyCode(event);
  if (code === 0) return;
  // The browser keeps its own shortcuts and function keys; every other key
  // is only the program's (no scrolling, no leaving the canvas by Tab).
  if (!event.ctrlKey && !event.metaKey && !event.altKey && !/^F\d+$/.test(event.key)) event.preventDefault();
  current.module.vgaKey(code);
});

// The line of the current run: as typed, once the program has read it.
function typedLine(run) {
  return run.facts.complete?.input ?? run.facts.input;
}

againButton.addEventListener('click', () => {
  if (current) start(current.facts.program, { input: typedLine(current) });
});

speedSelect.addEventListener('change', () => {
  // The same run again, at the new pace: the same clock draws the same picture.
  if (current) start(current.facts.program, { clock: current.facts.clock, input: typedLine(current) });
});

function fileStamp(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
}

saveButton.addEventListener('click', () => {
  if (!current) return;
  const facts = current.facts;
  const read = facts.complete;
  canvas.toBlob(async (blob) => {
    const png = withText(await blob.arrayBuffer(), {
      Software: software,
      Title: facts.program,
      Clock: read ? read.clock : facts.clock,
      Input: read ? read.input : facts.input,
    });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
    link.download = `${facts.program}-${fileStamp(new Date())}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }, 'image/png');
});

for (const p of programs) {
  const item = document.createElement('li');
  const button = document.createElement('button');
  button.type = 'button';
  button.dataset.program = p.name;
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = p.name;
  const summary = document.createElement('span');
  summary.className = 'summary';
  summary.textContent = p.summary;
  button.append(name, summary);
  button.addEventListener('click', () => start(p.name));
  item.append(button);
  list.append(item);
}

window.addEventListener('resize', fitCanvas);
fitCanvas();

const address = new URLSearchParams(location.search);
const asked = address.get('program');
if (asked !== null) {
  if (names.has(asked)) {
    if (address.has('speed')) {
      const speed = address.get('speed');
      if (![...speedSelect.options].some((o) => o.value === speed)) speedSelect.add(new Option(`${speed} / s`, speed));
      speedSelect.value = speed;
    }
    start(asked, {
      // An empty clock is none, as an empty setting is unset.
      clock: address.get('clock') || clockNow(),
      speed: address.get('speed') ?? '',
      input: address.get('input'),
    });
  } else {
    statusLine.textContent = `There is no program "${asked}"; choose one of the nine.`;
  }
}
