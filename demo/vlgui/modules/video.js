"use strict";

// The Vidora video service: the login, which vlapp checks at the service's XML-RPC endpoint
// and reports through "vidora-login" events before it opens the service in the browser, and
// the registration, which vlapp opens in the browser with a signed request. The demo's
// service is the reference service of tools/vidoraservice.
vlapp.defineModule("video", (function () {
  // Kept while the module is not on show; the password only while the page lives.
  const state = { username: "demo", password: "", useXmlRpc: true, email: "", login: null, register: null };

  // Elements of the page last shown.
  let view = null;

  const loginReports = {
    start: () => ({ text: "Die Anmeldedaten werden beim Dienst geprüft …", failed: false }),
    finished: () => ({ text: "Angemeldet: Der Browser öffnet die Videoberatung.", failed: false }),
    error: data => ({ text: data.error, failed: true }),
  };

  function setStatus(which, report) {
    state[which] = report;
    if (!view)
      return;
    const status = view[which];
    status.textContent = report ? report.text : "";
    status.classList.toggle("error", Boolean(report && report.failed));
  }

  function login(context, serviceUrl) {
    const data = { username: state.username, password: state.password, redirect: serviceUrl + "/app/my" };
    if (state.useXmlRpc)
      data.xmlrpc = serviceUrl + "/RPC2";
    else
      setStatus("login", { text: "Das Webformular des Dienstes wird im Browser geöffnet.", failed: false });
    // Without user name or password vlapp opens the address under "redirect" and reports nothing.
    if (!state.username || !state.password)
      setStatus("login", { text: "Ohne Benutzername und Passwort öffnet der Browser nur die Startseite des Dienstes.", failed: false });
    context.execute("vidora-login", { url: serviceUrl + "/login", data: data });
  }

  function register(context, serviceUrl) {
    // The service would only refuse an empty address, after the browser has opened.
    if (!state.email.trim()) {
      setStatus("register", { text: "Bitte geben Sie Ihre E-Mail-Adresse ein.", failed: true });
      view.email.focus();
      return;
    }
    // First: when no browser opens, vlapp's "vidora-register" error comes during the command.
    setStatus("register", { text: "Die Registrierungsseite wird im Browser geöffnet.", failed: false });
    context.execute("vidora-register", { url: serviceUrl + "/register", data: { email: state.email } });
  }

  function field(section, id, label, type, key) {
    const row = document.createElement("div");
    row.className = "field";
    const labelElement = document.createElement("label");
    const input = document.createElement("input");
    input.id = `video-${id}`;
    input.type = type;
    input.value = state[key];
    labelElement.htmlFor = input.id;
    labelElement.textContent = label;
    input.addEventListener("input", () => { state[key] = input.value; });
    row.append(labelElement, input);
    section.appendChild(row);
    return input;
  }

  return {
    show(container, context) {
      const paragraph = context.createParagraph;
      const serviceUrl = String(context.settings.service_url || "").replace(/\/+$/, "");

      const note = context.createCard(container, "Dienst");
      note.appendChild(paragraph(`Die Videoberatung läuft über ${serviceUrl} und öffnet sich im Browser. `
        + "Der Demo-Dienst kennt das Konto „demo“ mit dem Passwort „geheim“.", "message"));

      const loginCard = context.createCard(container, "Anmeldung");
      const firstInput = field(loginCard, "username", "Benutzername", "text", "username");
      field(loginCard, "password", "Passwort", "password", "password");
      const check = document.createElement("label");
      check.className = "check";
      const checkbox = document.createElement("input");
      checkbox.type = "checkbox";
      checkbox.checked = state.useXmlRpc;
      checkbox.addEventListener("change", () => { state.useXmlRpc = checkbox.checked; });
      check.append(checkbox, document.createTextNode("Anmeldedaten vorab beim Dienst prüfen"));
      loginCard.appendChild(check);
      const loginActions = document.createElement("div");
      loginActions.className = "actions";
      loginActions.appendChild(context.createButton("Anmelden", () => login(context, serviceUrl)));
      const loginStatus = paragraph("", "status");
      loginCard.append(loginActions, loginStatus);

      const registerCard = context.createCard(container, "Registrierung");
      registerCard.appendChild(paragraph("Noch kein Konto? Talvo Brevane öffnet die Registrierung des "
        + "Dienstes im Browser.", "message"));
      const email = field(registerCard, "email", "E-Mail", "email", "email");
      const registerActions = document.createElement("div");
      registerActions.className = "actions";
      registerActions.appendChild(context.createButton("Registrieren", () => register(context, serviceUrl)));
      const registerStatus = paragraph("", "status");
      registerCard.append(registerActions, registerStatus);

      view = { login: loginStatus, register: registerStatus, email: email };
      setStatus("login", state.login);
      setStatus("register", state.register);
      firstInput.focus();
    },
    onEvent(name, data) {
      if (name === "vidora-register" && data && data.type === "error") {
        setStatus("register", { text: data.error, failed: true });
        return;
      }
      if (name !== "vidora-login" || !data || !loginReports[data.type])
        return;
      setStatus("login", loginReports[data.type](data));
    },
  };
})());
