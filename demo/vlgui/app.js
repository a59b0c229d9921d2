"use strict";

// The frame of the demo user interface. It reads the module to show from the URL fragment,
// lists the modules that vlapp reports, switches between them without reloading the page,
// and receives vlapp's application events. Each module's page logic lives in
// modules/<id>.js and is loaded on first use; it registers itself with vlapp.defineModule.
(function () {
  // Missing when the page is opened outside vlapp, for example in a browser.
  const bridge = window._vlapp || null;

  const definitions = {};   // module scripts that have registered, by id
  let modules = [];         // the module maps of _vlapp.availableModules(), in vlapp's order
  let current = null;       // { module, preset } of the module on show

  const byId = id => document.getElementById(id);
  const moduleList = byId("module-list");
  const content = byId("module-content");
  const logEntries = byId("event-log-entries");
  const dialog = byId("dialog");
  const dialogActions = byId("dialog-actions");

  const maxLogEntries = 100;

  // Splits "module=kunden&preset=p1" the way vlapp itself reads it: "&" between the pairs,
  // the first "=" between key and value; later keys replace earlier ones.
  function parseFragment(fragment) {
    const values = {};
    fragment.replace(/^#/, "").split("&").forEach(part => {
      const pieces = part.split("=");
      values[decode(pieces[0])] = decode(pieces.slice(1).join("="));
    });
    return values;
  }

  function decode(text) {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  }

  // The log shows what crosses the bridge, passwords masked.
  function describeData(data) {
    try {
      return JSON.stringify(data, (key, value) => (/password|pw/i.test(key) ? "***" : value));
    } catch (e) {
      return String(data);
    }
  }

  function addLogEntry(direction, name, detail) {
    const entry = document.createElement("li");
    entry.className = direction;
    const time = document.createElement("time");
    time.textContent = new Date().toLocaleTimeString("de-DE");
    const label = document.createElement("strong");
    label.textContent = (direction === "outgoing" ? "→ " : "← ") + name;
    const text = document.createElement("span");
    text.textContent = detail;
    entry.append(time, label, text);
    logEntries.insertBefore(entry, logEntries.firstChild);
    while (logEntries.children.length > maxLogEntries)
      logEntries.removeChild(logEntries.lastChild);
  }

  // Sends one command to vlapp. The answer arrives as an application event, often before
  // this call returns (file dialogs run inside it).
  function execute(command, options) {
    const detail = options === undefined ? "" : describeData(options);
    if (!bridge) {
      addLogEntry("outgoing", command, `${detail} (nicht gesendet: keine Programmschnittstelle)`.trim());
      return false;
    }
    addLogEntry("outgoing", command, detail);
    if (options === undefined)
      bridge.executeApplication(command);
    else
      bridge.executeApplication(command, options);
    return true;
  }

  // The dialog's own buttons (actions) stand in one row before "Schließen"; the first of
  // them, else "Schließen", has the focus.
  function showDialog(title, body, actions) {
    execute("modal-enabled");
    byId("dialog-title").textContent = title;
    const bodyElement = byId("dialog-body");
    bodyElement.textContent = "";
    bodyElement.append(...body);
    const close = byId("dialog-close");
    for (const button of Array.from(dialogActions.querySelectorAll("button")))
      if (button !== close)
        dialogActions.removeChild(button);
    const buttons = actions || [];
    for (const button of buttons)
      dialogActions.insertBefore(button, close);
    dialog.hidden = false;
    (buttons[0] || close).focus();
  }

  function closeDialog() {
    if (dialog.hidden)
      return;
    dialog.hidden = true;
    execute("modal-disabled");
  }

  function showAbout() {
    const version = bridge ? bridge.getVersion() : null;
    const lines = [
      "Talvo Brevane – Demo-Oberfläche",
      version ? `Version ${version.version} (Build ${version.build})` : "Version unbekannt",
      "© mavrik AG",
    ];
    showDialog("Impressum", lines.map(line => {
      const paragraph = document.createElement("p");
      paragraph.textContent = line;
      return paragraph;
    }));
  }

  function findModule(id) {
    return modules.find(module => module.id === id) || null;
  }

  function showModuleIfListed(id, preset) {
    if (findModule(id))
      loadModule(id, { preset: preset });
  }

  // An update that the automatic check found, while another page is on show.
  function announceUpdate(offer) {
    const text = document.createElement("p");
    text.textContent = `Version ${offer.version} von Talvo Brevane ist verfügbar.`;
    const open = createButton("Zum Update", () => {
      closeDialog();
      showModuleIfListed("update", "");
    });
    showDialog("Update verfügbar", [text], [open]);
  }

  // Events the frame answers itself; all others go to the module on show.
  const frameEvents = {
    "open-customerdata": () => showModuleIfListed("kunden", "kundendaten"),
    "open-consultantdata": () => showModuleIfListed("kunden", "beraterdaten"),
    "window-about.show": showAbout,
    "check-updates": () => showModuleIfListed("update", "suchen"),
  };

  // The update page keeps the latest update report even while another page is on show.
  function passUpdateReport(data) {
    if (current && current.module.id === "update")
      return;
    const update = definitions.update;
    if (update && update.onEvent)
      update.onEvent("window-updatecheck.auto", data);
    if (data && data.type === "check-available" && findModule("update"))
      announceUpdate(data);
  }

  function triggerApplicationEvent(name, data) {
    const hasData = arguments.length > 1;
    addLogEntry("incoming", name, hasData ? describeData(data) : "(ohne Daten)");
    try {
      if (frameEvents[name]) {
        frameEvents[name](data);
        return;
      }
      const definition = current && definitions[current.module.id];
      if (definition && definition.onEvent)
        definition.onEvent(name, data);
      if (name === "window-updatecheck.auto")
        passUpdateReport(data);
    } catch (e) {
      // One faulty handler must not stop the events that follow.
      console.error(`Fehler bei Ereignis ${name}: ${e}`);
      addLogEntry("incoming", name, `Fehler bei der Verarbeitung: ${e}`);
    }
  }

  function withDefinition(id, use) {
    if (definitions[id]) {
      use(definitions[id]);
      return;
    }
    const script = document.createElement("script");
    script.src = "modules/" + encodeURIComponent(id) + ".js";
    script.onload = () => use(definitions[id] || null);
    script.onerror = () => use(null);
    document.head.appendChild(script);
  }

  function showMessage(text) {
    content.textContent = "";
    const paragraph = document.createElement("p");
    paragraph.className = "message";
    paragraph.textContent = text;
    content.appendChild(paragraph);
  }

  function markActive(id) {
    // Node lists are not iterable in vlapp's web engine; Array.from takes them as array-likes.
    for (const button of Array.from(moduleList.querySelectorAll("button")))
      button.classList.toggle("active", button.dataset.module === id);
  }

  // A bar with its percentage for the modules that report the progress of a download or a
  // fill-out. It is shown only while the work runs: set(percent) shows it, hide() takes it
  // away when the work has ended, however it ended; the status line then says how.
  function createProgress() {
    const element = document.createElement("div");
    element.className = "progress";
    element.hidden = true;
    element.setAttribute("role", "progressbar");
    element.setAttribute("aria-valuemin", "0");
    element.setAttribute("aria-valuemax", "100");
    const bar = document.createElement("div");
    bar.className = "progress-bar";
    const label = document.createElement("span");
    label.className = "progress-label";
    element.append(bar, label);
    const set = percent => {
      const value = Math.max(0, Math.min(100, Math.round(Number(percent) || 0)));
      bar.style.width = value + "%";
      label.textContent = value + " %";
      element.setAttribute("aria-valuenow", String(value));
      element.hidden = false;
    };
    const hide = () => { element.hidden = true; };
    return { element: element, set: set, hide: hide };
  }

  // A card of a module's page: a section with its heading, already in the container.
  function createCard(container, title) {
    const section = document.createElement("section");
    section.className = "card";
    const heading = document.createElement("h2");
    heading.textContent = title;
    section.appendChild(heading);
    container.appendChild(section);
    return section;
  }

  function createParagraph(text, className) {
    const element = document.createElement("p");
    element.textContent = text;
    if (className)
      element.className = className;
    return element;
  }

  // A task of a card: its button, then a progress bar and a status line for what it reports.
  function createTask(section, label, action) {
    const actions = document.createElement("div");
    actions.className = "actions";
    const button = createButton(label, action);
    actions.appendChild(button);
    const progress = createProgress();
    const status = createParagraph("", "status");
    section.append(actions, progress.element, status);
    return { button: button, progress: progress, status: status };
  }

  // A button of the page's own; without the bridge there is nothing it could do.
  function createButton(label, action) {
    const element = document.createElement("button");
    element.type = "button";
    element.textContent = label;
    element.disabled = !bridge;
    element.addEventListener("click", action);
    return element;
  }

  function render(definition, module, preset) {
    content.textContent = "";
    const heading = document.createElement("h1");
    heading.textContent = module.name;
    content.appendChild(heading);
    const body = document.createElement("div");
    content.appendChild(body);
    definition.show(body, {
      id: module.id,
      name: module.name,
      preset: preset,
      settings: module.settings || {},
      modules: modules,
      bridge: bridge,
      execute: execute,
      createProgress: createProgress,
      createButton: createButton,
      createCard: createCard,
      createParagraph: createParagraph,
      createTask: createTask,
    });
  }

  // Shows a module in the loaded page; vlapp calls this as vlapp.loadModule(id, {preset}).
  function loadModule(id, options) {
    const preset = options && options.preset ? String(options.preset) : "";
    // Outside vlapp there is no module list: any module script present can be shown.
    const module = bridge ? findModule(id) : { id: id, name: id, settings: {} };
    if (!module) {
      current = null;
      markActive(null);
      showMessage(`Das Modul „${id}“ ist nicht vorhanden.`);
      return;
    }
    current = { module: module, preset: preset };
    markActive(id);
    document.title = module.name || id;
    // Keeps a reload on this module; vlapp logs the fragment of every URL change.
    const fragment = "#module=" + encodeURIComponent(id) + (preset ? "&preset=" + encodeURIComponent(preset) : "");
    history.replaceState(null, "", fragment);
    showMessage("Modul wird geladen …");
    withDefinition(id, definition => {
      if (!current || current.module !== module)
        return; // another module was chosen meanwhile
      if (!definition) {
        showMessage(`Das Modul „${id}“ konnte nicht geladen werden.`);
        return;
      }
      try {
        render(definition, module, preset);
      } catch (e) {
        console.error(`Fehler beim Anzeigen von ${id}: ${e}`);
        showMessage(`Das Modul „${id}“ konnte nicht angezeigt werden.`);
      }
    });
  }

  function defineModule(id, definition) {
    definitions[id] = definition;
  }

  function buildNavigation() {
    moduleList.textContent = "";
    for (const module of modules) {
      const item = document.createElement("li");
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.module = module.id;
      button.textContent = module.name || module.id;
      // Buttons, not links: vlapp opens every followed link in the system browser.
      button.addEventListener("click", () => loadModule(module.id, { preset: "" }));
      item.appendChild(button);
      moduleList.appendChild(item);
    }
  }

  // Folded, the log keeps only its header, and the page gets the room back.
  function foldLog() {
    const fold = byId("event-log-fold");
    const folded = !document.body.classList.contains("log-folded");
    document.body.classList.toggle("log-folded", folded);
    fold.textContent = folded ? "Einblenden" : "Ausblenden";
    fold.setAttribute("aria-expanded", String(!folded));
  }

  function start() {
    byId("event-log-clear").addEventListener("click", () => { logEntries.textContent = ""; });
    byId("event-log-fold").addEventListener("click", foldLog);
    byId("dialog-close").addEventListener("click", closeDialog);
    // QtWebKit has no KeyboardEvent.key; keyCode 27 is Escape there and in browsers.
    document.addEventListener("keydown", event => {
      if (event.key === "Escape" || event.keyCode === 27)
        closeDialog();
    });

    const fragment = parseFragment(location.hash);
    if (bridge) {
      modules = bridge.availableModules();
      buildNavigation();
    } else {
      byId("bridge-note").hidden = false;
    }

    const wanted = fragment.module || "";
    if (!bridge)
      loadModule(wanted || "start", { preset: fragment.preset });
    else if (findModule(wanted))
      loadModule(wanted, { preset: fragment.preset });
    else if (modules.length > 0)
      loadModule(modules[0].id, { preset: "" });
    else
      showMessage("Es sind keine Module vorhanden.");

    // Once per page load: the first "ready" of a run lets vlapp start its notices and
    // the automatic update check, whose reports the update page must be there to take.
    if (findModule("update"))
      withDefinition("update", () => execute("ready"));
    else
      execute("ready");
  }

  window.triggerApplicationEvent = triggerApplicationEvent;
  window.vlapp = { loadModule: loadModule, defineModule: defineModule };

  start();
})();
