// Development-only Babel plugin for Tessary's preview (see ../babel.config.js); never part of an export.
//
// Marks each element of a React Native component written in the project (<View>, <Text>, <Pressable>… imported
// from 'react-native') with where it was written, as the prop `__tessarySource` = "src/App.js:12:7-16:14",
// so that the workspace's view tree can open an element's code and the editor can outline the element of a
// line. Only components imported from react-native are marked: they drop props they do not know, so the
// mark never reaches the page.
const path = require('node:path')

module.exports = function tessarySource({ types: t }) {
  return {
    name: 'tessary-source',
    visitor: {
      // The names imported from react-native, read before other plugins rewrite the imports.
      Program(program, state) {
        state.tessaryNames = new Set()
        for (const statement of program.node.body) {
          if (!t.isImportDeclaration(statement) || statement.source.value !== 'react-native') continue
          for (const specifier of statement.specifiers) {
            if (t.isImportSpecifier(specifier)) state.tessaryNames.add(specifier.local.name)
          }
        }
      },
      JSXOpeningElement(element, state) {
        const file = state.filename
        if (!file || file.includes(`${path.sep}node_modules${path.sep}`)) return
        const name = element.node.name
        if (!t.isJSXIdentifier(name)) return
        if (!state.tessaryNames?.has(name.name)) return
        // A local variable of the same name is not the import.
        if (element.scope.getBinding(name.name)?.scope.block.type !== 'Program') return
        if (element.node.attributes.some((a) => t.isJSXAttribute(a) && a.name.name === '__tessarySource')) return
        const loc = element.parentPath.node.loc
        if (!loc) return
        const root = state.cwd || process.cwd()
        const relative = path.relative(root, file).split(path.sep).join('/')
        if (relative.startsWith('..')) return
        const source = `${relative}:${loc.start.line}:${loc.start.column + 1}-${loc.end.line}:${loc.end.column + 1}`
        element.node.attributes.push(t.jsxAttribute(t.jsxIdentifier('__tessarySource'), t.stringLiteral(source)))
      },
    },
  }
}
