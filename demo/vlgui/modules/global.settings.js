{
  "hide_app_menus": []
}
