// Declares the module "kunden": descriptor kunden.settings.js, page script kunden.js.
