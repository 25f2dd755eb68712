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

function showState(st) {
  const pairs = $('pairs');
  pairs.replaceChildren(el('tr', {}, el('th', {}, 'код'), el('th', {}, 'ПК'), el('th', {}, '')));
  for (const p of st.pairs) {
    const cell = p.expired ? 'устарел' : p.confirmed ? 'подтверждён' :
        el('button', {onclick: () => confirmCode(p.code)}, 'подтвердить');
    pairs.append(el('tr', {}, el('td', {}, p.code), el('td', {}, (p.start || {}).name || ''),
                    el('td', {}, cell)));
  }
  const table = $('pcs');
  table.replaceChildren(el('tr', {}, ...['ПК', 'имя', 'ОС', 'версия', 'доступ', 'удалённый доступ',
                                         'экраны', 'связь', 'pings', ''].map((h) => el('th', {}, h))));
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
}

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
      if (!r.ok) throw new Error('HTTP ' + r.status);
      say('live', 'на связи с панелью', 'good');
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
    say('live', 'нет связи с панелью, переподключение…', 'bad');
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// ---- screen

let shot = null;  // the last screenshot's result, without the picture

action('shot', 'shot-info', async () => {
  say('shot-info', 'снимаю…');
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
  say('shot-info', `${r.w}×${r.h} пикселей, экран ${r.screen}: x ${r.sx}, y ${r.sy}, ` +
      `${r.sw}×${r.sh} точек`, 'good');
});

// A pixel of the picture shows the point sx + px·sw/w, sy + py·sh/h of the screen.
$('shot-img').addEventListener('click', async (e) => {
  if (!shot) return;
  const img = e.currentTarget;
  const px = Math.min(shot.w - 1, Math.max(0, Math.floor(e.offsetX * shot.w / img.clientWidth)));
  const py = Math.min(shot.h - 1, Math.max(0, Math.floor(e.offsetY * shot.h / img.clientHeight)));
  const x = Math.round((shot.sx + px * shot.sw / shot.w) * 100) / 100;
  const y = Math.round((shot.sy + py * shot.sh / shot.h) * 100) / 100;
  const args = {x, y, button: $('click-right').checked ? 'right' : 'left',
                double: $('click-double').checked};
  say('screen-status', `щелчок в ${x}, ${y} (пиксель ${px}, ${py})…`);
  try {
    await op('click', args);
    say('screen-status', `щелчок в ${x}, ${y} (пиксель ${px}, ${py})`, 'good');
  } catch (err) {
    say('screen-status', err.message, 'bad');
  }
});

action('press', 'screen-status', async () => {
  await op('key', {keys: $('keys').value});
  say('screen-status', 'нажато: ' + $('keys').value, 'good');
});

action('type', 'screen-status', async () => {
  await op('type', {text: $('text').value});
  say('screen-status', `напечатано знаков: ${[...$('text').value].length}`, 'good');
});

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

live();
