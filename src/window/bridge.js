// The panel window's page bridge, run at the start of every main-frame document: a press in
// the top band of the page (the page's own bar, under the window's transparent title bar)
// moves the window, a double press does the title bar's double-click action. Controls, and
// anything marked data-nodrag, keep their presses; a page that handles its bar itself sets
// window.zelkOwnBar or prevents the default action.
(() => {
  const kBand = 42;
  const kControls = 'a, button, input, textarea, select, label, summary, [role=button], ' +
      '[contenteditable], [data-nodrag]';
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.defaultPrevented || window.zelkOwnBar || !(e.clientY < kBand)) return;
    const t = e.target;
    if (t instanceof Element && t.closest(kControls)) return;
    const h = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.zelkWindow;
    if (h) h.postMessage(e.detail >= 2 ? 'zoom' : 'drag');
  }, false);
})();
