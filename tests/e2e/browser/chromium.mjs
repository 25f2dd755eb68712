// The browser of these tests: Debian's chromium from PATH, never a downloaded one.
import fs from 'node:fs';
import path from 'node:path';

export function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir || '.', name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  throw new Error('chromium is not on PATH (scripts/deps installs the Debian package chromium)');
}
