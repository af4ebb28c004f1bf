// Fonts ship with the project (Inter, SIL Open Font License, see assets/fonts/OFL.txt).
// Always pass one of these to <Text font={...}>: without a font, drei's Text would
// download a default one from the internet.
export { default as FONT_REGULAR } from './assets/fonts/Inter-Regular.woff?url'
export { default as FONT_SEMIBOLD } from './assets/fonts/Inter-SemiBold.woff?url'
