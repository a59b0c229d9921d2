"use strict";

// Opens a document from the web: vlapp downloads it into the temporary folder, opens it with
// the desktop's application for its type, and reports through "window-download.auto".
vlapp.defineModule("dokumente", (function () {
  const errorKinds = {
    0: "Netzwerk- oder Serverfehler",
    1: "TLS-Fehler (sichere Verbindung)",
    2: "Dateifehler",
  };

  // Kept while the module is not on show. Events reach the module only while it is on show:
  // a download that ends meanwhile leaves the last report seen. percent is null while no
  // download runs.
  const state = { url: null, percent: null, status: null };

  // Elements of the page last shown.
  let view = null;

  function setStatus(text, failed) {
    state.status = { text: text, failed: failed };
    view.status.textContent = text;
    view.status.classList.toggle("error", failed);
  }

  function setPercent(percent) {
    state.percent = percent;
    if (percent === null)
      view.progress.hide();
    else
      view.progress.set(percent);
  }

  function errorText(data) {
    const kind = errorKinds[data.code] || "Unbekannter Fehler";
    const detail = data.error ? `: ${data.error}` : ".";
    return `Der Download ist fehlgeschlagen – ${kind} (Code ${data.code})${detail}`;
  }

  const reports = {
    progress: data => {
      setPercent(data.percent);
      setStatus(`Wird heruntergeladen … ${Math.round(Number(data.percent) || 0)} %`, false);
    },
    finished: () => {
      setPercent(null);
      setStatus("Das Dokument wurde heruntergeladen und wird mit dem zugehörigen Programm geöffnet.", false);
    },
    error: data => {
      setPercent(null);
      setStatus(errorText(data), true);
    },
  };

  function open(bridge) {
    state.url = view.input.value.trim();
    setPercent(0);
    // The server may not announce the size: then no progress arrives before the end.
    setStatus("Der Download wurde gestartet …", false);
    if (!bridge.openDocument(state.url)) {
      setPercent(null);
      setStatus("Das Dokument kann nicht geöffnet werden: Angenommen werden nur Web-Adressen, "
        + "die mit „http://“ oder „https://“ (klein geschrieben) beginnen.", true);
    }
  }


  return {
    show(container, context) {
      const defaultUrl = context.settings.url || "";
      if (state.url === null)
        state.url = defaultUrl;

      const paragraph = context.createParagraph;
      const section = context.createCard(container, "Dokument aus dem Internet öffnen");
      section.appendChild(paragraph("Talvo Brevane lädt das Dokument in den temporären Ordner und öffnet es "
        + "mit dem Programm, das für seinen Typ eingerichtet ist.", "message"));
      // The sample address lies in a reserved domain that no server answers.
      if (/\.example(?:[:/]|$)/.test(defaultUrl)) {
        section.appendChild(paragraph("Die voreingetragene Adresse ist nur ein Beispiel und nicht "
          + "erreichbar: Tragen Sie die Adresse eines erreichbaren Dokuments ein.", "message"));
      }

      const row = document.createElement("div");
      row.className = "field";
      const label = document.createElement("label");
      const input = document.createElement("input");
      input.id = "dokumente-url";
      input.type = "text";
      input.value = state.url;
      label.htmlFor = input.id;
      label.textContent = "Web-Adresse";
      row.append(label, input);
      section.appendChild(row);

      const task = context.createTask(section, "Öffnen", () => open(context.bridge));
      const button = task.button;
      view = { input: input, progress: task.progress, status: task.status };
      input.addEventListener("input", () => { state.url = input.value; });
      // vlapp's web engine has no KeyboardEvent.key: 13 is the code of the Enter key.
      input.addEventListener("keydown", event => {
        if (event.keyCode === 13 && !button.disabled)
          open(context.bridge);
      });
      setPercent(state.percent);
      if (state.status)
        setStatus(state.status.text, state.status.failed);
      input.focus();
    },
    onEvent(name, data) {
      if (name !== "window-download.auto" || !data || !reports[data.type])
        return;
      reports[data.type](data);
    },
  };
})());
