"use strict";

// Customer and consultant data files. The buttons send vlapp's data-file commands; vlapp
// shows the file dialogs itself and answers with an event of the command's name.
vlapp.defineModule("kunden", (function () {
  // Members whose name contains "password" are stored enciphered in the file.
  const kinds = {
    customer: {
      title: "Kundendaten",
      preset: "kundendaten",
      fields: [["firstName", "Vorname"], ["lastName", "Nachname"], ["email", "E-Mail"]],
    },
    consultant: {
      title: "Beraterdaten",
      preset: "beraterdaten",
      fields: [["name", "Name"], ["brokerNumber", "Vermittlernummer"], ["password", "Portal-Passwort"]],
    },
  };

  const errorTexts = {
    userCancelled: "Vom Benutzer abgebrochen.",
    fileDoesNotExist: "Die Datei existiert nicht.",
    couldNotOpenFile: "Die Datei konnte nicht geöffnet werden.",
    couldNotWriteFile: "Die Datei konnte nicht geschrieben werden; die bisherige Datei ist unverändert.",
    invalidFileContent: "Der Inhalt der Datei ist ungültig.",
    emptyDataPassed: "Es wurden keine Daten übergeben.",
    noFileConfigured: "Es ist noch keine Beraterdatei eingerichtet.",
  };

  // Kept while the module is not on show, so that switching back keeps the forms.
  const state = {
    data: { customer: {}, consultant: {} },
    status: { customer: null, consultant: null },
    folder: "",
  };

  // Elements of the page last shown. Events reach the module only while it is on show.
  let view = null;

  function setStatus(kind, text, failed) {
    state.status[kind] = { text: text, failed: failed };
    const line = view.status[kind];
    line.textContent = text;
    line.classList.toggle("error", failed);
  }

  function fillForm(kind) {
    for (const [key] of kinds[kind].fields) {
      const value = state.data[kind][key];
      view.inputs[kind][key].value = value === undefined || value === null ? "" : String(value);
    }
  }

  // Reports one data-file event: false means vlapp refused the command's options.
  function report(kind, result, doneKey, doneText) {
    if (!result || typeof result !== "object") {
      setStatus(kind, "Der Befehl wurde mit ungültigen Angaben abgelehnt.", true);
      return false;
    }
    if (result[doneKey]) {
      setStatus(kind, `${doneText}: ${result.filename}`, false);
      return true;
    }
    const reason = errorTexts[result.error] || `Unbekannter Fehler (${result.error}).`;
    setStatus(kind, result.filename ? `${reason} (${result.filename})` : reason, true);
    return false;
  }

  const handlers = {
    "load-customer": result => {
      if (report("customer", result, "loaded", "Geladen")) {
        state.data.customer = result.data;
        fillForm("customer");
      }
    },
    "save-customer": result => report("customer", result, "saved", "Gespeichert"),
    "select-customerdata-folder": result => {
      if (result && result.selected) {
        state.folder = result.folder;
        setStatus("customer", `Ordner für Kundendaten: ${result.folder}`, false);
      } else {
        setStatus("customer", errorTexts.userCancelled, true);
      }
    },
    "load-consultant": result => {
      if (report("consultant", result, "loaded", "Geladen")) {
        state.data.consultant = result.data;
        fillForm("consultant");
      }
    },
    "save-consultant": result => report("consultant", result, "saved", "Gespeichert"),
  };

  function actionsFor(kind, execute) {
    const data = () => state.data[kind];
    if (kind === "customer") {
      return [
        ["Laden …", () => execute("load-customer", state.folder)],
        ["Speichern", () => execute("save-customer", { data: data(), save_as: false, folder: state.folder })],
        ["Speichern unter …", () => execute("save-customer", { data: data(), save_as: true, folder: state.folder })],
        ["Ordner wählen …", () => execute("select-customerdata-folder", state.folder)],
      ];
    }
    return [
      ["Laden", () => execute("load-consultant", false)],
      ["Datei wählen …", () => execute("load-consultant", true)],
      ["Speichern", () => execute("save-consultant", { data: data(), save_as: false })],
      ["Speichern unter …", () => execute("save-consultant", { data: data(), save_as: true })],
    ];
  }

  function buildSection(container, kind, context) {
    const section = context.createCard(container, kinds[kind].title);
    section.classList.toggle("highlight", context.preset === kinds[kind].preset);

    view.inputs[kind] = {};
    for (const [key, label] of kinds[kind].fields) {
      const row = document.createElement("div");
      row.className = "field";
      const labelElement = document.createElement("label");
      const input = document.createElement("input");
      input.id = `${kind}-${key}`;
      input.type = key.includes("password") ? "password" : "text";
      labelElement.htmlFor = input.id;
      labelElement.textContent = label;
      // Other members of a loaded file stay in the data and are saved with it.
      input.addEventListener("input", () => { state.data[kind][key] = input.value; });
      row.append(labelElement, input);
      section.appendChild(row);
      view.inputs[kind][key] = input;
    }

    const actions = document.createElement("div");
    actions.className = "actions";
    for (const [label, action] of actionsFor(kind, context.execute))
      actions.appendChild(context.createButton(label, action));
    section.appendChild(actions);

    view.status[kind] = context.createParagraph("", "status");
    section.appendChild(view.status[kind]);
  }

  return {
    show(container, context) {
      view = { inputs: {}, status: {} };
      for (const kind of Object.keys(kinds)) {
        buildSection(container, kind, context);
        fillForm(kind);
        const status = state.status[kind];
        if (status)
          setStatus(kind, status.text, status.failed);
      }
      const focusKind = context.preset === kinds.consultant.preset ? "consultant" : "customer";
      view.inputs[focusKind][kinds[focusKind].fields[0][0]].focus();
    },
    onEvent(name, data) {
      if (handlers[name])
        handlers[name](data);
    },
  };
})());
