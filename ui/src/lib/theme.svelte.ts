export function startTheme() {}
