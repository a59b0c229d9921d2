// Declares the module "video": descriptor video.settings.js, page script video.js.
