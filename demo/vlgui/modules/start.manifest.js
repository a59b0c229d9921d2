// Declares the module "start": descriptor start.settings.js, page script start.js.
