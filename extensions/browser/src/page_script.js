// The script of the browser tools, evaluated in an isolated world of each document as
// "(<this function>)(<first ref number>)". It installs `globalThis.__korvelBrowser` once per world.
(function (start) {
  if (globalThis.__korvelBrowser) return true;

  const MAX_NAME = 100;
  const MAX_VALUE = 100;
  const MAX_TEXT = 500;
  const MAX_LINES = 20000;

  const SKIP = new Set(['script', 'style', 'noscript', 'template', 'head', 'meta', 'link', 'title', 'base']);
  const INTERACTIVE = new Set([
    'link', 'button', 'textbox', 'searchbox', 'checkbox', 'radio', 'combobox', 'listbox', 'option',
    'slider', 'spinbutton', 'switch', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio',
    'treeitem', 'file', 'clickable',
  ]);
  const NAMED_BY_CONTENT = new Set([
    'link', 'button', 'heading', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option',
    'treeitem', 'cell', 'columnheader', 'rowheader', 'switch', 'checkbox', 'radio', 'clickable',
    'tooltip',
  ]);
  const CHECKABLE = new Set(['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio']);
  const VALUED = new Set(['textbox', 'searchbox', 'spinbutton', 'slider']);
  const INPUT_ROLES = new Map([
    ['button', 'button'], ['submit', 'button'], ['reset', 'button'], ['image', 'button'],
    ['checkbox', 'checkbox'], ['radio', 'radio'], ['range', 'slider'], ['number', 'spinbutton'],
    ['search', 'searchbox'], ['file', 'file'],
  ]);
  const TAG_ROLES = new Map([
    ['article', 'article'], ['aside', 'complementary'], ['button', 'button'], ['summary', 'button'],
    ['dialog', 'dialog'], ['fieldset', 'group'], ['optgroup', 'group'], ['details', 'group'],
    ['figure', 'figure'], ['footer', 'contentinfo'], ['form', 'form'], ['h1', 'heading'],
    ['h2', 'heading'], ['h3', 'heading'], ['h4', 'heading'], ['h5', 'heading'], ['h6', 'heading'],
    ['header', 'banner'], ['hr', 'separator'], ['iframe', 'iframe'], ['li', 'listitem'],
    ['main', 'main'], ['menu', 'list'], ['ol', 'list'], ['ul', 'list'], ['dl', 'list'],
    ['meter', 'meter'], ['nav', 'navigation'], ['option', 'option'], ['progress', 'progressbar'],
    ['table', 'table'], ['td', 'cell'], ['textarea', 'textbox'], ['th', 'columnheader'],
    ['tr', 'row'], ['video', 'video'], ['audio', 'audio'], ['canvas', 'canvas'],
  ]);
  // The only elements that can hold a shadow root, besides custom elements.
  const SHADOW_HOSTS = new Set([
    'article', 'aside', 'blockquote', 'body', 'div', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
    'header', 'main', 'nav', 'p', 'section', 'span',
  ]);
  const SET_TYPES = new Set(['date', 'time', 'datetime-local', 'month', 'week', 'color', 'range']);
  const OVERLAY = 'korvel-browser-overlay';

  const refs = new Map();  // ref -> WeakRef of its element
  const ids = new WeakMap();  // element -> ref
  const roles = new Map();  // ref -> the role the last outline saw
  let next = start;

  const retry = (message) => new Error('retry: ' + message);
  const cut = (text, limit) => (text.length <= limit ? text : text.slice(0, limit - 1) + '…');
  const collapse = (text) => (text == null ? '' : String(text)).replace(/\s+/g, ' ').trim();
  const styleOf = (element) => (element.ownerDocument.defaultView || window).getComputedStyle(element);
  const parentOf = (element) => element.parentElement || (element.parentNode && element.parentNode.host) || null;
  const labelsOf = (element) => [...(element.labels || [])];
  const disabled = (element) => element.disabled === true || element.getAttribute('aria-disabled') === 'true';

  function refOf(element, role) {
    let ref = ids.get(element);
    if (!ref) {
      ref = 'e' + next++;
      ids.set(element, ref);
      refs.set(ref, new WeakRef(element));
    }
    if (role) roles.set(ref, role);
    return ref;
  }

  function deepQuery(root, selector) {
    const found = root.querySelector(selector);
    if (found) return found;
    for (const element of root.querySelectorAll('*')) {
      if (!element.shadowRoot) continue;
      const inner = deepQuery(element.shadowRoot, selector);
      if (inner) return inner;
    }
    return null;
  }

  function textOf(element) {
    const text = element.innerText;
    return collapse(text !== undefined ? text : element.textContent);
  }

  // The innermost element holding the text, an exact match first; the frames the outline walks
  // (those of this origin) are searched after the document that holds them.
  function byText(text) {
    return byTextIn(document, collapse(text).toLowerCase());
  }

  function byTextIn(doc, wanted) {
    if (!doc.body) return null;
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_ELEMENT, {
      acceptNode: (node) => (SKIP.has(node.localName) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    let best = null;
    let bestExact = false;
    const frames = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.localName === 'iframe') frames.push(node);
      const own = textOf(node).toLowerCase();
      if (!own.includes(wanted)) continue;
      const exact = own === wanted;
      if (!best || best.contains(node) || (exact && !bestExact)) {
        best = node;
        bestExact = exact;
      }
    }
    if (best) return best;
    for (const frame of frames) {
      let inner = null;
      try {
        inner = frame.contentDocument;
      } catch (error) {
        inner = null;
      }
      const found = inner && byTextIn(inner, wanted);
      if (found) return found;
    }
    return null;
  }

  function resolve(target) {
    if (typeof target !== 'string' || !target.trim()) throw new Error('the target is empty');
    target = target.trim();
    if (/^e[0-9]+$/.test(target)) {
      const weak = refs.get(target);
      const element = weak && weak.deref();
      if (!element || !element.isConnected)
        throw new Error(`ref ${target} is not on the page; refs of earlier pages and removed elements expire, so take a new browser_snapshot`);
      return element;
    }
    if (target.startsWith('text=')) {
      const text = target.slice(5);
      const found = byText(text);
      if (!found) throw retry(`no element has the text \`${text}\``);
      return found;
    }
    let found;
    try {
      found = deepQuery(document, target);
    } catch (error) {
      throw new Error(`\`${target}\` is neither a ref such as \`e12\` nor a valid CSS selector`);
    }
    if (!found) throw retry(`no element matches \`${target}\``);
    return found;
  }

  // `styled` gives the element's computed style.
  function roleOf(element, styled) {
    const attribute = (element.getAttribute('role') || '').trim();
    if (attribute) {
      const word = attribute.split(/\s+/)[0];
      return word === 'presentation' || word === 'none' ? null : word;
    }
    const tag = element.localName;
    if (tag === 'a' || tag === 'area') return element.hasAttribute('href') ? 'link' : null;
    if (tag === 'img') return element.getAttribute('alt') === '' ? null : 'img';
    if (tag === 'input') {
      const type = (element.getAttribute('type') || 'text').toLowerCase();
      if (type === 'hidden') return null;
      return INPUT_ROLES.get(type) || 'textbox';
    }
    if (tag === 'select') return element.multiple || element.size > 1 ? 'listbox' : 'combobox';
    if (tag === 'section')
      return element.hasAttribute('aria-label') || element.hasAttribute('aria-labelledby') ? 'region' : null;
    if (tag === 'svg') return element.hasAttribute('aria-label') ? 'img' : null;
    if (TAG_ROLES.has(tag)) return TAG_ROLES.get(tag);
    const parent = parentOf(element);
    if (element.isContentEditable && !(parent && parent.isContentEditable)) return 'textbox';
    if (element.hasAttribute('tabindex') && element.tabIndex >= 0) return 'clickable';
    if (styled().cursor === 'pointer' && (!parent || styleOf(parent).cursor !== 'pointer')) return 'clickable';
    return null;
  }

  function nameOf(element, role) {
    const labelledby = (element.getAttribute('aria-labelledby') || '').trim();
    if (labelledby) {
      const root = element.getRootNode();
      const texts = labelledby.split(/\s+/).map((id) => {
        const found = root.getElementById ? root.getElementById(id) : null;
        return found ? textOf(found) : '';
      });
      const text = collapse(texts.join(' '));
      if (text) return text;
    }
    const label = collapse(element.getAttribute('aria-label'));
    if (label) return label;
    const tag = element.localName;
    if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      const type = tag === 'input' ? (element.getAttribute('type') || '').toLowerCase() : '';
      if (type === 'button' || type === 'submit' || type === 'reset')
        return element.value || (type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : '');
      if (type === 'image') return element.getAttribute('alt') || 'Submit';
      const found = element.labels;
      const labels = found && found.length ? labelsOf(element).map(textOf).filter((text) => text) : [];
      if (labels.length) return labels.join(' ');
      return collapse(element.getAttribute('placeholder')) || collapse(element.getAttribute('title'));
    }
    if (tag === 'img') return collapse(element.getAttribute('alt')) || collapse(element.getAttribute('title'));
    const caption = { fieldset: 'legend', table: 'caption', figure: 'figcaption' }[tag];
    if (caption) {
      const found = [...element.children].find((child) => child.localName === caption);
      if (found) return textOf(found);
    }
    if (NAMED_BY_CONTENT.has(role)) return textOf(element) || collapse(element.getAttribute('title'));
    return collapse(element.getAttribute('title'));
  }

  // The focused element, followed into shadow roots.
  function focused() {
    let active = document.activeElement;
    while (active && active.shadowRoot && active.shadowRoot.activeElement) active = active.shadowRoot.activeElement;
    return active;
  }

  function details(element, role, focus) {
    const aria = (name) => element.getAttribute(name);
    const tag = element.localName;
    const props = [];
    if (disabled(element)) props.push('disabled');
    if (CHECKABLE.has(role)) {
      if (element.indeterminate === true || aria('aria-checked') === 'mixed') props.push('checked=mixed');
      else if (element.checked === true || aria('aria-checked') === 'true') props.push('checked');
    }
    if (aria('aria-pressed') === 'true') props.push('pressed');
    if (element.hasAttribute('aria-expanded')) props.push('expanded=' + aria('aria-expanded'));
    if ((role === 'option' && element.selected === true) || aria('aria-selected') === 'true') props.push('selected');
    if (role === 'heading') {
      const level = /^h([1-6])$/.exec(tag);
      props.push('level=' + (element.hasAttribute('aria-level') ? aria('aria-level') : level ? level[1] : '2'));
    }
    if (element.required === true || aria('aria-required') === 'true') props.push('required');
    if (element.readOnly === true) props.push('readonly');
    if (element === focus) props.push('focused');

    let value = null;
    if (VALUED.has(role)) {
      if (tag === 'input' || tag === 'textarea')
        value = element.type === 'password' ? '•'.repeat(Math.min(element.value.length, 8)) : element.value;
      else if (element.isContentEditable) value = textOf(element);
      else if (element.hasAttribute('aria-valuenow')) value = aria('aria-valuetext') ?? aria('aria-valuenow');
    } else if (tag === 'select') {
      value = [...element.selectedOptions].map((option) => collapse(option.label || option.text)).join(', ');
    } else if (role === 'file') {
      value = [...(element.files || [])].map((file) => file.name).join(', ');
    } else if (tag === 'progress' || tag === 'meter') {
      value = String(element.value);
    }
    value = collapse(value);
    return { props, value: value ? cut(value, MAX_VALUE) : null };
  }

  // Walks the children of an element: a slot's assigned nodes, a shadow root's nodes, a frame's
  // body, or its own child nodes. Siblings are followed one by one rather than copied to an array.
  function visitChildren(element, tag, items, named, walk) {
    let first;
    if (tag === 'slot') {
      const assigned = element.assignedNodes({ flatten: true });
      if (assigned.length) {
        for (const child of assigned) visit(child, items, named, element, walk);
        return;
      }
      first = element.firstChild;
    } else {
      const shadow = SHADOW_HOSTS.has(tag) || tag.includes('-') ? element.shadowRoot : null;
      if (shadow) {
        first = shadow.firstChild;
      } else if (tag === 'iframe') {
        let inner = null;
        try {
          // Null for a document of another origin.
          inner = element.contentDocument;
        } catch (error) {
          inner = null;
        }
        if (inner && inner.body) visit(inner.body, items, named, element, { ...walk, view: inner.defaultView || window });
        return;
      } else {
        first = element.firstChild;
      }
    }
    for (let child = first; child; child = child.nextSibling) visit(child, items, named, element, walk);
  }

  const BREAK = { kind: 'break' };
  const SHOWN = { visibilityProperty: true };

  function addText(items, text, owner) {
    const last = items[items.length - 1];
    if (last && last.kind === 'text' && last.owner === owner) last.text = cut(last.text + ' ' + text, MAX_TEXT);
    else items.push({ kind: 'text', text: cut(text, MAX_TEXT), owner });
  }

  const interactive = (item) =>
    item.kind === 'element' && (INTERACTIVE.has(item.role) || item.children.some(interactive));

  // `walk` holds what stays the same through one outline: the focused element and the window of
  // the document being walked.
  function visit(node, items, named, owner, walk) {
    const type = node.nodeType;
    if (type === Node.TEXT_NODE) {
      if (named) return;
      const text = collapse(node.data);
      if (text) addText(items, text, owner);
      return;
    }
    if (type !== Node.ELEMENT_NODE) return;
    const element = node;
    const tag = element.localName;
    if (SKIP.has(tag) || element.getAttribute('aria-hidden') === 'true') return;
    // Computed styles are costly to read, so most elements settle with one visibility check: an
    // element with a box whose visibility is visible, whose display is thus neither none nor
    // contents. The style is read only where that check fails and where it is needed later.
    let style = null;
    let hidden = false;
    if (!element.checkVisibility || !element.checkVisibility(SHOWN)) {
      style = walk.view.getComputedStyle(element);
      const display = style.display;
      if (display === 'none') return;
      if (display !== 'contents' && element.checkVisibility && !element.checkVisibility()) return;
      const visibility = style.visibility;
      hidden = visibility === 'hidden' || visibility === 'collapse';
    }
    const styled = () => style || (style = walk.view.getComputedStyle(element));
    let role = hidden ? null : roleOf(element, styled);
    const children = [];
    const inner = named || (role !== null && NAMED_BY_CONTENT.has(role));
    visitChildren(element, tag, children, inner, walk);
    if (role === 'clickable' && !element.hasAttribute('tabindex') && children.some(interactive)) role = null;
    if (role === null) {
      const display = styled().display;
      const block = !display.startsWith('inline') && display !== 'contents';
      if (block) items.push(BREAK);
      for (const child of children) {
        if (child.kind === 'text') addText(items, child.text, owner);
        else items.push(child);
      }
      if (block) items.push(BREAK);
      return;
    }
    const { props, value } = details(element, role, walk.focus);
    const item = {
      kind: 'element', element, role, name: nameOf(element, role), ref: null, props, value,
      children: children.includes(BREAK) ? children.filter((child) => child !== BREAK) : children, href: null,
    };
    if (role === 'link') {
      const href = element.getAttribute('href');
      if (href !== null && !href.startsWith('javascript:')) item.href = cut(href, MAX_NAME);
    }
    items.push(item);
  }

  // Refs are given out in document order, parents before their children.
  function giveRefs(items) {
    for (const item of items) {
      if (item.kind !== 'element') continue;
      item.ref = refOf(item.element, item.role);
      giveRefs(item.children);
    }
  }

  function line(item) {
    let out = '- ' + item.role;
    if (item.name) out += ' ' + JSON.stringify(cut(item.name, MAX_NAME));
    out += ' [' + item.ref + ']';
    for (const prop of item.props) out += ' [' + prop + ']';
    if (item.href !== null) out += ' → ' + item.href;
    if (item.value !== null) out += ': ' + item.value;
    return out;
  }

  // Every form collects one line more than it returns, to tell whether it was cut.
  function render(items, depth, lines) {
    const indent = '  '.repeat(depth);
    for (const item of items) {
      if (item.kind === 'break') continue;
      if (lines.length > MAX_LINES) return;
      if (item.kind === 'text') {
        lines.push(indent + '- text: ' + item.text);
      } else if (item.children.length === 1 && item.children[0].kind === 'text' && item.value === null) {
        lines.push(indent + line(item) + ': ' + item.children[0].text);
      } else if (item.children.length) {
        lines.push(indent + line(item) + ':');
        render(item.children, depth + 1, lines);
      } else {
        lines.push(indent + line(item));
      }
    }
  }

  function matches(items, query, lines) {
    const has = (text) => text !== null && text.toLowerCase().includes(query);
    for (const item of items) {
      if (lines.length > MAX_LINES) return;
      if (item.kind === 'text') {
        if (has(item.text)) lines.push('- text ' + JSON.stringify(item.text) + ' [' + refOf(item.owner) + ']');
      } else if (item.kind === 'element') {
        if (has(item.name) || has(item.value) || has(item.href)) lines.push(line(item));
        matches(item.children, query, lines);
      }
    }
  }

  function controls(items, lines) {
    for (const item of items) {
      if (lines.length > MAX_LINES) return;
      if (item.kind !== 'element') continue;
      if (INTERACTIVE.has(item.role) || item.role === 'heading') lines.push(line(item));
      controls(item.children, lines);
    }
  }

  function scopeOf(options, fallback) {
    return options && options.scope != null ? resolve(options.scope) : fallback;
  }

  function outline(options) {
    const root = scopeOf(options, document.body || document.documentElement);
    if (!root) return { lines: [], truncated: false };
    const items = [];
    visit(root, items, false, parentOf(root) || root, { focus: focused(), view: root.ownerDocument.defaultView || window });
    giveRefs(items);
    const lines = [];
    const query = options && typeof options.query === 'string' ? options.query : '';
    if (query) matches(items, query.toLowerCase(), lines);
    else if (options && options.interactive) controls(items, lines);
    else render(items, 0, lines);
    return { lines: lines.slice(0, MAX_LINES), truncated: lines.length > MAX_LINES };
  }

  function text(options) {
    const root = scopeOf(options, document.body || document.documentElement);
    if (!root) return '';
    return root.innerText ?? root.textContent ?? '';
  }

  function html(options) {
    const root = scopeOf(options, document.documentElement);
    return root ? root.outerHTML ?? '' : '';
  }

  // An element as messages name it: <div id="main" class="a b">.
  function describe(element) {
    if (!element) return 'nothing';
    let out = '<' + element.localName;
    if (element.id) out += ' id="' + element.id + '"';
    if (typeof element.className === 'string') {
      const classes = collapse(element.className).split(' ').filter((name) => name).slice(0, 2);
      if (classes.length) out += ' class="' + classes.join(' ') + '"';
    }
    return out + '>';
  }

  function visible(element) {
    if (!element.isConnected) return false;
    if (element.checkVisibility) return element.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true });
    const style = styleOf(element);
    return style.display !== 'none' && style.visibility !== 'hidden';
  }

  // The next animation frame, or 50 ms in a page that draws none.
  function frame() {
    return new Promise((done) => {
      const timer = setTimeout(done, 50);
      requestAnimationFrame(() => {
        clearTimeout(timer);
        done();
      });
    });
  }

  async function point(target, options) {
    options = options || {};
    const element = resolve(target);
    const box = element.getBoundingClientRect();
    let receiver = element;
    if (!visible(element) || box.width <= 0 || box.height <= 0) {
      receiver = labelsOf(element).find((label) => visible(label) && label.getBoundingClientRect().width > 0);
      if (!receiver) throw retry(`${target} is not visible`);
    }
    if (options.enabled && disabled(element)) throw retry(`${target} is disabled`);
    receiver.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    await frame();
    const before = receiver.getBoundingClientRect();
    await frame();
    const after = receiver.getBoundingClientRect();
    if (before.x !== after.x || before.y !== after.y || before.width !== after.width || before.height !== after.height)
      throw retry(`${target} is still moving`);
    let x = after.x + after.width / 2;
    let y = after.y + after.height / 2;
    if (options.hitTest) {
      const root = receiver.getRootNode();
      const found = (root.elementFromPoint ? root : receiver.ownerDocument).elementFromPoint(x, y);
      const lands = found && (found === receiver || receiver.contains(found) || found === element ||
        labelsOf(element).some((label) => label.contains(found)));
      if (!lands) throw retry(`${target} is covered by ${describe(found)}`);
    }
    for (let view = receiver.ownerDocument.defaultView; view && view !== view.top && view.frameElement; view = view.parent) {
      const frameElement = view.frameElement;
      const edge = frameElement.getBoundingClientRect();
      const style = styleOf(frameElement);
      x += edge.left + (parseFloat(style.borderLeftWidth) || 0);
      y += edge.top + (parseFloat(style.borderTopWidth) || 0);
    }
    return { x, y };
  }

  function viewport() {
    return { width: innerWidth, height: innerHeight, ratio: devicePixelRatio || 1 };
  }

  function box(target) {
    const element = resolve(target);
    element.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) throw new Error(`${target} has no size`);
    return { x: rect.x + scrollX, y: rect.y + scrollY, width: rect.width, height: rect.height };
  }

  function changed(element) {
    element.dispatchEvent(new Event('input', { bubbles: true }));
    element.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function fill(target, value) {
    const element = resolve(target);
    if (!visible(element)) throw retry(`${target} is not visible`);
    if (disabled(element)) throw retry(`${target} is disabled`);
    if (element.readOnly === true) throw new Error(`${target} is read-only`);
    const tag = element.localName;
    if (tag !== 'input' && tag !== 'textarea' && !element.isContentEditable)
      throw new Error(`${target} is ${describe(element)}, which takes no text; target an input, a textarea, or an editable element`);
    if (tag === 'input' && SET_TYPES.has((element.getAttribute('type') || '').toLowerCase())) {
      // The prototype's own setter, so that frameworks which wrap the property notice the change.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(element, String(value ?? ''));
      changed(element);
      return 'set';
    }
    element.focus();
    if (tag === 'input' || tag === 'textarea') {
      element.select();
    } else {
      const range = element.ownerDocument.createRange();
      range.selectNodeContents(element);
      const selection = element.ownerDocument.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    }
    return 'insert';
  }

  function focus(target) {
    const element = resolve(target);
    if (!visible(element)) throw retry(`${target} is not visible`);
    element.focus();
    return true;
  }

  function select(target, values) {
    const element = resolve(target);
    if (element.localName !== 'select')
      throw new Error(`${target} is ${describe(element)}, not a select; click custom dropdowns and their options instead`);
    if (element.disabled) throw retry(`${target} is disabled`);
    const wanted = (Array.isArray(values) ? values : []).map(String);
    const options = [...element.options];
    const labelOf = (option) => collapse(option.label || option.text);
    const chosen = (option) => wanted.includes(option.value) || wanted.includes(labelOf(option));
    for (const value of wanted) {
      if (options.some((option) => option.value === value || labelOf(option) === value)) continue;
      const known = options.slice(0, 30).map((option) => JSON.stringify(labelOf(option))).join(', ');
      throw new Error(`${target} has no option ${JSON.stringify(value)}; its options are ${known}`);
    }
    const picked = options.filter(chosen);
    if (!element.multiple && picked.length > 1) throw new Error(`${target} takes only one option`);
    for (const option of options) option.selected = picked.includes(option);
    changed(element);
    return picked.map(labelOf);
  }

  function checked(target) {
    const element = resolve(target);
    if (element.localName === 'input' && (element.type === 'checkbox' || element.type === 'radio')) return element.checked;
    const state = element.getAttribute('aria-checked') ?? element.getAttribute('aria-pressed');
    if (state === null) throw new Error(`${target} is ${describe(element)}, which cannot be checked`);
    return state === 'true';
  }

  function fileInput(target) {
    const element = resolve(target);
    const isFile = (candidate) => candidate && candidate.localName === 'input' && candidate.type === 'file';
    if (isFile(element)) return element;
    if (element.localName === 'label' && isFile(element.control)) return element.control;
    const inner = element.querySelector('input[type=file]');
    if (inner) return inner;
    throw new Error(`${target} is ${describe(element)}, not a file input; target the input[type=file] of the upload`);
  }

  function satisfied(conditions) {
    const wanted = conditions || {};
    const page = document.body ? document.body.innerText : '';
    if (wanted.text != null && !page.includes(wanted.text)) return false;
    if (wanted.textGone != null && page.includes(wanted.textGone)) return false;
    if (wanted.target != null) {
      try {
        if (!visible(resolve(wanted.target))) return false;
      } catch (error) {
        if (String(error.message).startsWith('retry: ')) return false;
        throw error;
      }
    }
    return true;
  }

  function clearOverlay() {
    for (const host of document.querySelectorAll(OVERLAY)) host.remove();
    return true;
  }

  function overlay(options) {
    clearOverlay();
    options = options || {};
    const host = document.createElement(OVERLAY);
    host.setAttribute('style', 'position:fixed;inset:0;z-index:2147483647;pointer-events:none;display:block;');
    const shadow = host.attachShadow({ mode: 'closed' });
    const base = 'position:absolute;font:bold 11px/1.2 monospace;padding:0 2px;border-radius:2px;';
    const add = (style, text) => {
      const part = document.createElement('div');
      part.setAttribute('style', style);
      if (text !== undefined) part.textContent = text;
      shadow.appendChild(part);
    };
    if (options.grid) {
      for (let tenth = 1; tenth <= 9; tenth++) {
        const x = (innerWidth * tenth) / 10;
        const y = (innerHeight * tenth) / 10;
        const label = (tenth / 10).toFixed(1);
        add(`position:absolute;left:${x}px;top:0;bottom:0;border-left:1px solid rgba(255,0,0,.55);`);
        add(`position:absolute;top:${y}px;left:0;right:0;border-top:1px solid rgba(255,0,0,.55);`);
        add(`${base}left:${x + 2}px;top:2px;background:#fff;color:#c00;`, label);
        add(`${base}top:${y + 2}px;left:2px;background:#fff;color:#c00;`, label);
      }
    }
    let count = 0;
    if (options.labels) {
      for (const [ref, weak] of refs) {
        const element = weak.deref();
        if (!element || !element.isConnected || element.ownerDocument !== document) continue;
        if (!INTERACTIVE.has(roles.get(ref))) continue;
        const rect = element.getBoundingClientRect();
        if (rect.width === 0 || rect.bottom < 0 || rect.right < 0 || rect.top > innerHeight || rect.left > innerWidth)
          continue;
        const left = Math.max(0, rect.left);
        const top = Math.max(0, rect.top - 12);
        add(`${base}left:${left}px;top:${top}px;background:#ff0;color:#000;border:1px solid #000;`, ref);
        count++;
      }
    }
    document.documentElement.appendChild(host);
    return count;
  }

  function exists(target) {
    resolve(target);
    return true;
  }

  const FUNCTIONS = new Map(Object.entries({
    outline, text, html, point, viewport, box, fill, focus, select, checked, satisfied, overlay,
    clearOverlay, exists,
  }));

  async function run(name, args) {
    const call = FUNCTIONS.get(name);
    if (!call) throw new Error(`the script of the tools has no function ${name}`);
    const value = await call(...(Array.isArray(args) ? args : []));
    return { value, next };
  }

  Object.defineProperty(globalThis, '__korvelBrowser', {
    value: Object.freeze({ run, element: resolve, fileInput }),
  });
  return true;
})
