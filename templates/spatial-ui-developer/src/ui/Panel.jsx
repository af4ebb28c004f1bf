// A floating panel: a rounded, slightly curved sheet with a title bar. Everything inside is a uikit
// flex layout. `position` and `rotation` place it in the room like any three.js group.
import { Container, Text } from '@react-three/uikit'
import { PIXEL, theme } from './theme.js'

export function Panel({ name, title, width = 520, position, rotation, children }) {
  return (
    <group name={name} position={position} rotation={rotation}>
      <Container
        pixelSize={PIXEL}
        width={width}
        flexDirection="column"
        padding={24}
        gap={20}
        backgroundColor={theme.panel}
        backgroundOpacity={0.92}
        borderRadius={28}
        borderWidth={2}
        borderColor={theme.panelBorder}
        borderBend={0.4}
      >
        {title && (
          <Container flexDirection="row" alignItems="center" gap={12}>
            <Container width={12} height={12} borderRadius={6} backgroundColor={theme.accent} />
            <Text fontSize={26} fontWeight="semi-bold" color={theme.text}>
              {title}
            </Text>
          </Container>
        )}
        {children}
      </Container>
    </group>
  )
}
