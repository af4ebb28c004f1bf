// Development-only Babel plugin for Tessary's preview (see ../babel.config.js); never part of an export.
//
// Marks each element written in the project with where it was written, as the prop
// `__tessarySource` = "src/App.js:12:7-16:14", so that the workspace's view tree can open an element's code
// and the editor can outline the element of a line. Marked are the components of react-native (<View>,
// <Text>, <Pressable>…, which drop props they do not know, so the mark never reaches the page) and the
// project's own components (imported from a relative path or written in the same file), which hand the mark
// on to those. Components of other packages are left alone: they might pass it to the page.
const path = require('node:path')

module.exports = function tessarySource({ types: t }) {
  return {
    name: 'tessary-source',
    visitor: {
      // The names to mark, read before other plugins rewrite the imports.
      Program(program, state) {
        const names = new Set()
        const component = (name) => name && /^[A-Z]/.test(name) && names.add(name)
        for (let statement of program.node.body) {
          if (t.isImportDeclaration(statement)) {
            const from = statement.source.value
            if (from !== 'react-native' && !from.startsWith('.')) continue
            for (const specifier of statement.specifiers) {
              if (!t.isImportNamespaceSpecifier(specifier)) component(specifier.local.name)
            }
            continue
          }
          if (t.isExportNamedDeclaration(statement) || t.isExportDefaultDeclaration(statement))
            statement = statement.declaration
          if (t.isFunctionDeclaration(statement) || t.isClassDeclaration(statement)) component(statement.id?.name)
          if (t.isVariableDeclaration(statement)) {
            for (const declarator of statement.declarations) {
              if (t.isIdentifier(declarator.id)) component(declarator.id.name)
            }
          }
        }
        state.tessaryNames = names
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
