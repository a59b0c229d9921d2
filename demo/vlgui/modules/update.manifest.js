// Declares the module "update": descriptor update.settings.js, page script update.js.
