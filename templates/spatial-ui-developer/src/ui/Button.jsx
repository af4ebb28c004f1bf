// A button for fingers, controllers and the mouse. A poke with a fingertip, a pinch, a trigger and a
// click all arrive as onClick. It lights up on hover and sinks a little while pressed, so a hand that
// cannot feel it still sees it.
import { Container, Text } from '@react-three/uikit'
import { usePress } from '../sound.js'
import { theme } from './theme.js'

export function Button({ label, onPress, accent = false, width, name }) {
  const press = usePress(onPress)
  return (
    <Container
      name={name}
      width={width}
      minWidth={60}
      height={64}
      paddingX={24}
      alignItems="center"
      justifyContent="center"
      borderRadius={20}
      backgroundColor={accent ? theme.accent : theme.surface}
      hover={{ backgroundColor: accent ? theme.accentActive : theme.surfaceHover }}
      active={{ transformTranslateZ: -6, transformScale: 0.97 }}
      transformTranslateZ={6}
      cursor="pointer"
      onClick={press}
    >
      <Text fontSize={24} fontWeight="medium" color={theme.text}>
        {label}
      </Text>
    </Container>
  )
}
