// Declares the module "formular": descriptor formular.settings.js, page script formular.js.
