// An on/off switch with its label: the whole row is the target, so a poke anywhere on it flips it.
import { Container, Text } from '@react-three/uikit'
import { usePress } from '../sound.js'
import { theme } from './theme.js'

export function Toggle({ label, on, onChange, name }) {
  const press = usePress(() => onChange(!on))
  return (
    <Container
      name={name}
      flexDirection="row"
      alignItems="center"
      justifyContent="space-between"
      height={64}
      paddingX={18}
      borderRadius={20}
      backgroundColor={theme.surface}
      hover={{ backgroundColor: theme.surfaceHover }}
      cursor="pointer"
      onClick={press}
    >
      <Text fontSize={24} color={theme.text}>
        {label}
      </Text>
      <Container
        width={76}
        height={40}
        borderRadius={20}
        padding={4}
        flexDirection="row"
        justifyContent={on ? 'flex-end' : 'flex-start'}
        backgroundColor={on ? theme.accent : theme.off}
      >
        <Container width={32} height={32} borderRadius={16} backgroundColor="#ffffff" transformTranslateZ={2} />
      </Container>
    </Container>
  )
}
