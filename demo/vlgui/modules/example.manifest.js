// Declares the module "example": descriptor example.settings.js, page script example.js.
// vlapp never lists a module with this id; the three files are the template for new modules.
