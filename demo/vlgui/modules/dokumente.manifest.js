// Declares the module "dokumente": descriptor dokumente.settings.js, page script dokumente.js.
