// The development panel's console: computers and codes kept up to date by the live channel
// (/dev/events), and the operations a person tries most, each through /dev/send. Everything
// the computer sends is shown as text, never as markup: the page holds the operator token.
'use strict';

const token = new URLSearchParams(location.search).get('token') ||
    sessionStorage.getItem('zelk-operator-token') || '';
sessionStorage.setItem('zelk-operator-token', token);

const kPiece = 512 * 1024;  // read_chunk and write_chunk pieces
const kMessagesKept = 100;

const $ = (id) => document.getElementById(id);

// An element with attributes (on* as listeners) and children (texts stay texts).
function el(tag, attrs = {}, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  e.append(...kids);
  return e;
}

function say(id, text, kind = '') {
  const e = $(id);
  e.textContent = text;
  e.className = 'status ' + kind;
}

async function api(path, body) {
  const r = await fetch(path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: {'Content-Type': 'application/json', 'Authorization': 'Bearer ' + token},
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return r.json();
}

function currentPc() { return $('pc').value; }

// One operation on the chosen computer; its result, or an Error with the computer's text.
async function op(name, args, waitSeconds = 60) {
  const j = await api('/dev/send', {pc: currentPc(), op: name, args, timeout: waitSeconds});
  if (!j.ok) throw new Error(j.error || 'панель не ответила');
  if (!j.reply.ok) throw new Error(j.reply.error || 'ошибка без текста');
  return j.reply.result;
}

// Runs `work` for a button, showing its failure in the status line `id`.
function action(button, id, work) {
  $(button).addEventListener('click', async () => {
    try {
      await work();
    } catch (e) {
      say(id, String(e.message || e), 'bad');
    }
  });
}

function fromBase64(s) {
  const bin = atob(s);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function toBase64(blob) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result.slice(r.result.indexOf(',') + 1));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(blob);
  });
}

function bytes(n) {
  if (n < 1024) return n + ' Б';
  if (n < 1 << 20) return (n / 1024).toFixed(1) + ' КиБ';
  return (n / (1 << 20)).toFixed(1) + ' МиБ';
}

// ---- computers and codes

function yesNo(v) { return v === true ? 'да' : v === false ? 'нет' : '—'; }

function screensText(screens) {
  if (!Array.isArray(screens)) return '—';
  return screens.map((s) => `${s.w}×${s.h} @${s.scale}` + (s.primary ? ' (основной)' : '')).join(', ');
}

// A table row that says the table is empty, and what would fill it.
function emptyRow(columns, text) {
  return el('tr', {}, el('td', {class: 'empty', colspan: String(columns)}, text));
}

// The header's word on the link: the panel's live channel, and whether a computer is on it.
let panelLinked = false;
function showLinked(pcs) {
  const live = pcs.filter((p) => p.connected);
  if (!panelLinked) return;
  if (live.length) {
    say('live', 'на связи: ' + live.map((p) => `${p.id} ${p.name}`).join(', '), 'good');
  } else {
    say('live', 'панель на связи, ни один ПК не подключён', 'bad');
  }
}

function showState(st) {
  const pairs = $('pairs');
  pairs.replaceChildren(el('tr', {}, el('th', {}, 'код'), el('th', {}, 'ПК'), el('th', {}, '')));
  if (!st.pairs.length) {
    pairs.append(emptyRow(3, 'кодов нет: ПК без токена сам просит код, когда запускается'));
  }
  for (const p of st.pairs) {
    const cell = p.expired ? 'устарел' : p.confirmed ? 'подтверждён' :
        el('button', {onclick: () => confirmCode(p.code)}, 'подтвердить');
    pairs.append(el('tr', {}, el('td', {}, p.code), el('td', {}, (p.start || {}).name || ''),
                    el('td', {}, cell)));
  }
  const table = $('pcs');
  const heads = ['ПК', 'имя', 'ОС', 'версия', 'доступ', 'удалённый доступ', 'экраны', 'связь',
                 'pings', ''];
  table.replaceChildren(el('tr', {}, ...heads.map((h) => el('th', {}, h))));
  if (!st.pcs.length) {
    table.append(emptyRow(heads.length, 'ни одного ПК: запустите агент с адресом этой панели, ' +
                                            `zelk -headless -server ${location.origin}`));
  }
  for (const p of st.pcs) {
    const h = p.hello || {};
    const row = el('tr', {'data-pc': p.id},
        el('td', {}, p.id), el('td', {}, h.name || p.name), el('td', {}, h.os || ''),
        el('td', {}, h.version || ''), el('td', {class: 'access'}, yesNo(p.access)),
        el('td', {}, yesNo(h.remote_access)), el('td', {}, screensText(h.screens)),
        el('td', {class: 'link-state'}, p.connected ? 'да' : 'нет'), el('td', {}, String(p.pings)),
        el('td', {},
           el('button', {onclick: () => access(p.token, true)}, 'Доступ вкл.'), ' ',
           el('button', {onclick: () => access(p.token, false)}, 'Доступ выкл.'), ' ',
           el('button', {onclick: () => unlink(p)}, 'Отвязать')));
    table.append(row);
  }
  const sel = $('pc'), cur = sel.value;
  const live = st.pcs.filter((p) => p.connected);
  sel.replaceChildren(...live.map((p) => el('option', {value: p.token}, p.id + ' ' + p.name)));
  if (live.some((p) => p.token === cur)) sel.value = cur;
  else if (live.length) sel.value = live[live.length - 1].token;
  lastPcs = st.pcs;
  showLinked(st.pcs);
}
let lastPcs = [];

// A call about computers or codes; its answer in the status line under the computers.
async function manage(path, body, done) {
  try {
    const j = await api(path, body);
    say('pcs-status', j.ok ? done : j.error, j.ok ? 'good' : 'bad');
  } catch (e) {
    say('pcs-status', String(e.message || e), 'bad');
  }
}
const confirmCode = (code) => manage('/dev/confirm', {code}, `код ${code} подтверждён`);
const access = (pc, on) => manage('/dev/access', {pc, on, who: 'человек у панели'},
                                  on ? 'включение доступа отправлено' : 'выключение доступа отправлено');
function unlink(p) {
  if (confirm(`Отвязать ${p.id} ${p.name}? Ему понадобится новая привязка.`)) {
    manage('/dev/revoke', {pc: p.token}, `${p.id} отвязан`);
  }
}

action('note-send', 'note-status', async () => {
  const j = await api('/dev/notify', {pc: currentPc(), title: $('note-title').value,
                                      body: $('note-body').value, hash: $('note-hash').value});
  say('note-status', j.ok ? 'отправлено' : j.error, j.ok ? 'good' : 'bad');
});

function showMessages(list) {
  const ol = $('messages');
  if (list.length) ol.querySelector('li.empty')?.remove();
  for (const m of list) {
    ol.prepend(el('li', {}, `${m.pc || '?'} ${m.t || '(без типа)'} · ${bytes(m.bytes)} · ${m.text}`));
  }
  while (ol.children.length > kMessagesKept) ol.lastChild.remove();
}

// The live channel: server-sent events read through fetch, which carries the token in its
// header as every other call does.
async function live() {
  for (;;) {
    try {
      const r = await fetch('/dev/events', {headers: {'Authorization': 'Bearer ' + token}});
      if (r.status === 401) {
        // A panel started again makes a new token unless it was given one.
        say('live', 'токен не подходит: откройте адрес страницы, который напечатал devpanel',
            'bad');
        panelLinked = false;
        await new Promise((resolve) => setTimeout(resolve, 5000));
        continue;
      }
      if (!r.ok) throw new Error('HTTP ' + r.status);
      panelLinked = true;
      showLinked(lastPcs);
      const reader = r.body.pipeThrough(new TextDecoderStream()).getReader();
      let buf = '';
      for (;;) {
        const {value, done} = await reader.read();
        if (done) break;
        buf += value;
        let end;
        while ((end = buf.indexOf('\n\n')) >= 0) {
          const block = buf.slice(0, end);
          buf = buf.slice(end + 2);
          let type = '', data = '';
          for (const line of block.split('\n')) {
            if (line.startsWith('event: ')) type = line.slice(7);
            else if (line.startsWith('data: ')) data += line.slice(6);
          }
          if (type === 'state') showState(JSON.parse(data));
          if (type === 'messages') showMessages(JSON.parse(data));
        }
      }
    } catch (e) {
      // The panel stopped or restarted: try again shortly.
    }
    panelLinked = false;
    say('live', 'нет связи с панелью, переподключение…', 'bad');
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// ---- screen

// The last picture's geometry (without the picture), its number, and where the last click
// landed in screen points.
let shot = null, shots = 0, clicked = null;

function shotTime() { return new Date().toLocaleTimeString('ru-RU'); }

// A pixel of the picture shows the point sx + px·sw/w, sy + py·sh/h of the screen; the mark
// stands on the point of the last click, wherever the picture now shows it.
function placeMark() {
  const mark = $('click-mark');
  if (!shot || !clicked) {
    mark.hidden = true;
    return;
  }
  const fx = (clicked.x - shot.sx) / shot.sw, fy = (clicked.y - shot.sy) / shot.sh;
  mark.hidden = !(fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1);
  mark.style.left = (fx * 100) + '%';
  mark.style.top = (fy * 100) + '%';
}

async function takeShot() {
  const r = await op('screenshot', {screen: Number($('shot-screen').value),
                                    max: Number($('shot-max').value)});
  const img = $('shot-img');
  await new Promise((resolve, reject) => {
    img.onload = resolve;
    img.onerror = () => reject(new Error('снимок не показывается'));
    img.src = 'data:image/jpeg;base64,' + r.jpeg;
  });
  img.hidden = false;
  shot = {w: r.w, h: r.h, sx: r.sx, sy: r.sy, sw: r.sw, sh: r.sh, screen: r.screen};
  shots++;
  img.dataset.shot = String(shots);
  placeMark();
  say('shot-info', `${r.w}×${r.h} пикселей, экран ${r.screen}: x ${r.sx}, y ${r.sy}, ` +
      `${r.sw}×${r.sh} точек`, 'good');
  say('shot-when', `снимок ${shots}, ${shotTime()}`);
}

// Fresh pictures one at a time: a call while one is taken asks for one more after it.
let shooting = false, wanted = false, liveTimer = 0;
async function refresh() {
  wanted = true;
  if (shooting) return;
  shooting = true;
  $('screen').dataset.busy = '1';
  try {
    while (wanted) {
      wanted = false;
      try {
        await takeShot();
      } catch (e) {
        say('shot-info', String(e.message || e), 'bad');
      }
    }
  } finally {
    shooting = false;
    $('screen').dataset.busy = '0';
    scheduleLive();
  }
}

// The live mode: the next picture a second after the last, while the tab is seen.
function liveOn() { return $('shot-live').checked && document.visibilityState === 'visible'; }
function scheduleLive() {
  clearTimeout(liveTimer);
  liveTimer = 0;
  const checked = $('shot-live').checked;
  $('screen').dataset.live = !checked ? 'off' : liveOn() ? 'on' : 'paused';
  if (liveOn() && !shooting) liveTimer = setTimeout(refresh, 1000);
}
// Turned on or seen again, it starts with a picture at once.
const liveChanged = () => (liveOn() && !shooting ? refresh() : scheduleLive());
$('shot-live').addEventListener('change', liveChanged);
document.addEventListener('visibilitychange', liveChanged);

$('shot').addEventListener('click', () => {
  say('shot-info', 'снимаю…');
  refresh();
});

for (const radio of document.querySelectorAll('input[name=zoom]')) {
  radio.addEventListener('change', () => { $('shot-view').className = radio.value; });
}

// An action on the screen, then a fresh picture of what it did.
async function act(name, args, done) {
  try {
    await op(name, args);
    say('screen-status', done, 'good');
  } catch (err) {
    say('screen-status', err.message, 'bad');
  }
  await refresh();
}

$('shot-img').addEventListener('click', async (e) => {
  if (!shot) return;
  const img = e.currentTarget;
  const px = Math.min(shot.w - 1, Math.max(0, Math.floor(e.offsetX * shot.w / img.clientWidth)));
  const py = Math.min(shot.h - 1, Math.max(0, Math.floor(e.offsetY * shot.h / img.clientHeight)));
  const x = Math.round((shot.sx + px * shot.sw / shot.w) * 100) / 100;
  const y = Math.round((shot.sy + py * shot.sh / shot.h) * 100) / 100;
  const args = {x, y, button: $('click-right').checked ? 'right' : 'left',
                double: $('click-double').checked};
  clicked = {x, y};
  placeMark();
  const where = `щелчок в ${x}, ${y} (пиксель ${px}, ${py})`;
  say('screen-status', where + '…');
  await act('click', args, where);
});

$('press').addEventListener('click', () => act('key', {keys: $('keys').value},
                                               'нажато: ' + $('keys').value));
$('type').addEventListener('click', () => act('type', {text: $('text').value},
                                              `напечатано знаков: ${[...$('text').value].length}`));

// ---- files

let folder = '';  // the path of the listing shown

function joinPath(dir, name) { return dir.endsWith('/') ? dir + name : dir + '/' + name; }

function crumbs(path) {
  const nav = $('crumbs');
  nav.replaceChildren();
  if (!path.startsWith('/')) {
    nav.append(path);
    return;
  }
  let at = '/';
  nav.append(el('button', {onclick: () => list('/')}, '/'));
  for (const part of path.split('/').filter((p) => p)) {
    at = joinPath(at, part);
    const to = at;
    nav.append(' › ', el('button', {onclick: () => list(to)}, part));
  }
}

async function list(path) {
  say('more', 'читаю…');
  const r = await op('ls', {path});
  const table = $('entries');
  if (r.roots) {
    folder = '';
    crumbs('');
    table.replaceChildren(...r.roots.map(
        (root) => el('tr', {}, el('td', {}, el('button', {class: 'link', onclick: () => list(root)}, root)))));
    say('more', 'домашняя папка: ' + (r.home || 'нет'));
    return;
  }
  folder = r.path;
  $('path').value = r.path;
  crumbs(r.path);
  table.replaceChildren(el('tr', {}, ...['имя', 'размер', 'изменён', ''].map((h) => el('th', {}, h))));
  if (!r.entries.length) table.append(emptyRow(4, 'папка пуста'));
  for (const e of r.entries) {
    const full = joinPath(r.path, e.name);
    const name = e.dir ? el('button', {class: 'link', onclick: () => list(full)}, e.name + '/') : e.name;
    const when = e.mtime ? new Date(e.mtime * 1000).toLocaleString('ru-RU') : '';
    table.append(el('tr', {'data-name': e.name}, el('td', {}, name),
                    el('td', {}, e.dir ? '' : bytes(e.size || 0)), el('td', {}, when),
                    el('td', {}, e.dir ? '' : el('button', {onclick: () => download(full, e.name)}, 'скачать'))));
  }
  say('more', r.more ? `ещё ${r.more} не показано: список обрезан` : `${r.entries.length} шт.`);
}

function listing(path) {
  return async () => {
    try {
      await list(path());
    } catch (e) {
      say('more', e.message, 'bad');
    }
  };
}
$('home').addEventListener('click', listing(() => '~'));
$('roots').addEventListener('click', listing(() => ''));
$('open').addEventListener('click', listing(() => $('path').value));

// The file in read_chunk pieces, then handed to the browser to save.
async function download(path, name) {
  const bar = $('down-progress');
  bar.value = 0;
  try {
    const parts = [];
    let offset = 0, total = 0;
    for (;;) {
      const r = await op('read_chunk', {path, offset, size: kPiece});
      const piece = fromBase64(r.data);
      parts.push(piece);
      offset += piece.length;
      total = r.total;
      bar.max = Math.max(total, 1);
      bar.value = Math.min(offset, bar.max);
      say('down-status', `${name}: ${bytes(offset)} из ${bytes(total)}`);
      if (r.eof || piece.length === 0) break;
    }
    const url = URL.createObjectURL(new Blob(parts));
    const a = el('a', {href: url, download: name});
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    bar.value = bar.max;
    say('down-status', `${name}: скачано ${offset} байт`, 'good');
  } catch (e) {
    say('down-status', `${name}: ${e.message}`, 'bad');
  }
}

// The chosen file in write_chunk pieces, the last one marked, into the folder shown.
action('upload', 'up-status', async () => {
  const file = $('up-file').files[0];
  if (!file) throw new Error('выберите файл');
  if (!folder) throw new Error('сначала откройте папку');
  const path = joinPath(folder, file.name);
  const bar = $('up-progress');
  bar.max = Math.max(file.size, 1);
  bar.value = 0;
  let offset = 0;
  do {
    const end = Math.min(offset + kPiece, file.size);
    const data = await toBase64(file.slice(offset, end));
    await op('write_chunk', {path, offset, data, last: end >= file.size});
    offset = end;
    bar.value = offset;
    say('up-status', `${file.name}: ${bytes(offset)} из ${bytes(file.size)}`);
  } while (offset < file.size);
  bar.value = bar.max;
  say('up-status', `${file.name}: загружено ${file.size} байт в ${path}`, 'good');
  await list(folder);
});

// ---- commands

action('run', 'run-status', async () => {
  const limit = Number($('cmd-timeout').value) || 120;
  const args = {command: $('cmd').value, timeout: limit};
  if ($('cwd').value) args.cwd = $('cwd').value;
  if ($('shell').value) args.shell = $('shell').value;
  say('run-status', 'выполняется…');
  $('stdout').textContent = '';
  $('stderr').textContent = '';
  const r = await op('run', args, limit + 30);
  $('stdout').textContent = r.stdout;
  $('stderr').textContent = r.stderr;
  const line = $('run-status');
  line.replaceChildren(`код ${r.code} · ${r.ms} мс`);
  line.className = 'status ' + (r.code === 0 ? 'good' : 'bad');
  if (r.truncated) line.append(el('span', {class: 'mark'}, 'вывод обрезан'));
  if (r.timed_out) line.append(el('span', {class: 'mark'}, 'прервано по времени'));
});

// ---- any operation

// The operations and their arguments, as the panel's vocabulary gives them (/dev/ops).
let ops = [];
const kindWords = {text: 'строка', number: 'число', integer: 'целое', flag: 'да/нет'};
const emptyOf = {text: '', number: 0, integer: 0, flag: false};

function argsJson() {
  try {
    const v = JSON.parse($('args').value || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (e) {
    return {};
  }
}

// The chosen operation's arguments, each a button that adds it to args; the required ones
// are in args from the start.
function showOp() {
  const d = ops.find((o) => o.name === $('op').value);
  if (!d) return;
  $('op-summary').textContent = d.summary;
  const list = $('op-args');
  list.replaceChildren();
  if (!d.args.length) list.append(el('li', {class: 'empty'}, 'без аргументов'));
  const start = {};
  for (const a of d.args) {
    const value = a.default !== null ? a.default : emptyOf[a.kind];
    if (a.required) start[a.name] = emptyOf[a.kind];
    const facts = [kindWords[a.kind]];
    if (a.required) facts.push('обязательный');
    if (a.default !== null) facts.push('по умолчанию ' + a.default);
    if (a.min !== null || a.max !== null) facts.push(`${a.min ?? '…'}..${a.max ?? '…'}`);
    list.append(el('li', {},
        el('button', {class: 'link', title: 'добавить в args', onclick: () => {
          const args = argsJson();
          args[a.name] = value;
          $('args').value = JSON.stringify(args, null, 1);
        }}, a.name),
        ` (${facts.join(', ')}) `, el('span', {class: 'note'}, a.note)));
  }
  $('args').value = JSON.stringify(start, null, 1);
}

async function loadOps() {
  const j = await api('/dev/ops');
  if (!j.ok) return;
  ops = j.ops;
  $('op').replaceChildren(...ops.map((o) => el('option', {value: o.name}, o.name)));
  $('op').value = 'info';
  showOp();
}
$('op').addEventListener('change', showOp);

function show(j) { $('out').textContent = JSON.stringify(j, null, 2); }

$('send').addEventListener('click', async () => {
  let args;
  try {
    args = JSON.parse($('args').value || '{}');
  } catch (e) {
    show({error: 'args: ' + e});
    return;
  }
  show({waiting: true});
  try {
    show(await api('/dev/send', {pc: currentPc(), op: $('op').value, args}));
  } catch (e) {
    show({error: String(e.message || e)});
  }
});

$('messages').append(el('li', {class: 'empty'}, 'ПК ещё ничего не прислали'));
loadOps().catch((e) => show({error: String(e.message || e)}));
live();
