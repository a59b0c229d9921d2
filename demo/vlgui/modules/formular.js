"use strict";

// The consultation record: the form fields of the template "beratung", filled out into a PDF
// by the fill-out service that settings.json names as "demo_fillout_url". vlapp reports the
// progress to the global function onFilloutProgress, also while another module is on show.
vlapp.defineModule("formular", (function () {
  const textFields = [
    ["name", "Name", ""],
    ["vorname", "Vorname", ""],
    ["datum", "Datum", "TT.MM.JJJJ"],
    ["betrag", "Betrag (EUR)", "z. B. 2.500,00"],
  ];

  const errorTexts = {
    errorDownloading: "Der Ausfülldienst ist nicht erreichbar oder hat mit einem Fehler geantwortet.",
    errorWriting: "Die PDF-Datei konnte nicht geschrieben werden.",
    errorNotWritable: "In den gewählten Ordner kann nicht geschrieben werden.",
    errorInternal: "Interner Fehler: Die Anfrage an den Ausfülldienst war unvollständig.",
  };

  function today() {
    const date = new Date();
    const twoDigits = number => ("0" + number).slice(-2);
    return `${twoDigits(date.getDate())}.${twoDigits(date.getMonth() + 1)}.${date.getFullYear()}`;
  }

  // Kept while the module is not on show, so that switching back keeps the form and the
  // state of a request that is still running.
  const state = {
    values: { name: "", vorname: "", datum: today(), betrag: "", einwilligung: false },
    askForFile: true,
    openWhenDone: true,
    running: false,
    percent: 0,
    status: null,
  };

  // Elements of the page last shown; the callback may arrive after another module replaced
  // them, and then changes elements that are no longer in the page.
  let view = null;

  // The bar shows only while a request runs.
  function setReport(percent, text, failed) {
    state.percent = percent;
    state.status = { text: text, failed: failed };
    if (!view)
      return;
    if (state.running)
      view.progress.set(percent);
    else
      view.progress.hide();
    view.status.textContent = text;
    view.status.classList.toggle("error", failed);
    view.button.disabled = state.running || !view.serviceUrl;
  }

  // vlapp calls this as callback(percentage, msgid, filename[, error]). Every request ends
  // with "finished", "error" or "cancelled"; "error" at 0 % means nothing was sent.
  function onFilloutProgress(percentage, msgid, filename, error) {
    const percent = Math.round(Number(percentage) || 0);
    if (msgid === "combining" || msgid === "diagrams") {
      state.running = true;
      const step = msgid === "combining"
        ? "Die Angaben werden an den Ausfülldienst übertragen"
        : "Das PDF wird empfangen";
      setReport(percent, `${step} … ${percent} %`, false);
      return;
    }
    state.running = false;
    if (msgid === "finished") {
      const opening = state.openWhenDone ? " Es wird jetzt geöffnet." : "";
      setReport(100, `Das PDF wurde unter „${filename}“ gespeichert.${opening}`, false);
    } else if (msgid === "cancelled") {
      setReport(0, "Das Speichern wurde abgebrochen; es wurde kein PDF erstellt.", false);
    } else if (msgid === "error") {
      const reason = errorTexts[error] || `Unbekannter Fehler (${error}).`;
      setReport(percent, filename ? `${reason} (${filename})` : reason, true);
    } else {
      setReport(percent, `Unbekannte Meldung „${msgid}“.`, true);
    }
  }

  function fillout(bridge, serviceUrl, settings) {
    state.running = true;
    setReport(0, "Das PDF wird vorbereitet …", false);
    // The save dialog runs inside this call, and "cancelled" or an early "error" may arrive
    // before it returns; the report then already holds the outcome.
    try {
      bridge.filloutPdf({
        templates: [settings.template || "beratung"],
        fields: {
          name: state.values.name,
          vorname: state.values.vorname,
          datum: state.values.datum,
          betrag: state.values.betrag,
          einwilligung: state.values.einwilligung,
        },
        filename: settings.filename || "beratungsprotokoll.pdf",
        noprompt: !state.askForFile,
        noopen: !state.openWhenDone,
        generate_url: serviceUrl,
      }, "onFilloutProgress");
    } catch (e) {
      state.running = false;
      setReport(0, `Das PDF konnte nicht angefordert werden: ${e}`, true);
    }
  }


  function checkbox(section, text, checked, change) {
    const label = document.createElement("label");
    label.className = "check";
    const input = document.createElement("input");
    input.type = "checkbox";
    input.checked = checked;
    input.addEventListener("change", () => change(input.checked));
    label.append(input, document.createTextNode(text));
    section.appendChild(label);
    return input;
  }

  function serviceUrlOf(bridge) {
    if (!bridge)
      return "";
    const url = bridge.getAppConfig("formular").demo_fillout_url;
    return typeof url === "string" ? url.trim() : "";
  }

  function buildServiceNote(container, context, serviceUrl) {
    const bridge = context.bridge;
    const paragraph = context.createParagraph;
    const section = context.createCard(container, "Ausfülldienst");
    if (!bridge) {
      section.appendChild(paragraph("Nicht verfügbar.", "message"));
    } else if (serviceUrl) {
      section.appendChild(paragraph(`Das PDF füllt der Dienst unter ${serviceUrl} aus.`, "message"));
    } else {
      section.appendChild(paragraph("Für diese Installation ist kein Ausfülldienst eingerichtet: "
        + "Es kann kein PDF erstellt werden.", "message"));
    }
  }

  function buildForm(container, context, serviceUrl) {
    const section = context.createCard(container, "Angaben");

    const inputs = [];
    for (const [key, label, placeholder] of textFields) {
      const row = document.createElement("div");
      row.className = "field";
      const labelElement = document.createElement("label");
      const input = document.createElement("input");
      input.id = `formular-${key}`;
      input.type = "text";
      input.placeholder = placeholder;
      input.value = state.values[key];
      labelElement.htmlFor = input.id;
      labelElement.textContent = label;
      input.addEventListener("input", () => { state.values[key] = input.value; });
      row.append(labelElement, input);
      section.appendChild(row);
      inputs.push(input);
    }
    checkbox(section, "Einwilligung zur Datenverarbeitung erteilt", state.values.einwilligung,
      checked => { state.values.einwilligung = checked; });
    checkbox(section, "Speicherort im Dialog wählen (sonst im Ordner Dokumente)", state.askForFile,
      checked => { state.askForFile = checked; });
    checkbox(section, "PDF nach dem Erstellen öffnen", state.openWhenDone,
      checked => { state.openWhenDone = checked; });

    const task = context.createTask(section, "PDF erstellen", () => fillout(context.bridge, serviceUrl, context.settings));
    view = { button: task.button, progress: task.progress, status: task.status, serviceUrl: serviceUrl };
    return inputs[0];
  }

  window.onFilloutProgress = onFilloutProgress;

  return {
    show(container, context) {
      const serviceUrl = serviceUrlOf(context.bridge);
      buildServiceNote(container, context, serviceUrl);
      const firstInput = buildForm(container, context, serviceUrl);
      if (state.status)
        setReport(state.percent, state.status.text, state.status.failed);
      else
        setReport(0, "", false);
      firstInput.focus();
    },
  };
})());
