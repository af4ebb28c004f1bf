// Development builds also mark each React Native element written in the project with where it was written,
// for the workspace's view tree (see tessary/babel-plugin.js). Production builds are plain Expo.
module.exports = function (api) {
  const production = api.cache.using(() => process.env.NODE_ENV === 'production')
  return {
    presets: ['babel-preset-expo'],
    plugins: production ? [] : [require('./tessary/babel-plugin')],
  }
}
