// The dashboard: a read-out, two sliders, two toggles and a button on one panel. It only shows and
// changes the `settings` it is given; what they do to the room is up to the scene.
import { Container, Text } from '@react-three/uikit'
import { Button } from './ui/Button.jsx'
import { Panel } from './ui/Panel.jsx'
import { Slider } from './ui/Slider.jsx'
import { theme } from './ui/theme.js'
import { Toggle } from './ui/Toggle.jsx'

export const DEFAULT_SETTINGS = { brightness: 70, warmth: 0.6, lampOn: true, spin: true }

export function Dashboard({ settings, onChange, ...props }) {
  const set = (key) => (value) => onChange({ ...settings, [key]: value })
  const shown = settings.lampOn ? `${Math.round(settings.brightness)}%` : 'Off'
  return (
    <Panel name="dashboard" title="Room lights" {...props}>
      <Text name="read-out" fontSize={72} fontWeight="bold" color={settings.lampOn ? theme.warm : theme.muted}>
        {shown}
      </Text>
      <Slider
        name="brightness-slider"
        label="Brightness"
        value={settings.brightness}
        min={0}
        max={100}
        step={1}
        format={(v) => `${Math.round(v)}%`}
        onChange={set('brightness')}
      />
      <Slider
        name="warmth-slider"
        label="Warmth"
        value={settings.warmth}
        format={(v) => (v > 0.66 ? 'Warm' : v > 0.33 ? 'Neutral' : 'Cool')}
        onChange={set('warmth')}
      />
      <Container flexDirection="column" gap={12}>
        <Toggle name="lamp-toggle" label="Lamp" on={settings.lampOn} onChange={set('lampOn')} />
        <Toggle name="spin-toggle" label="Turn the cube" on={settings.spin} onChange={set('spin')} />
      </Container>
      <Container flexDirection="row" justifyContent="flex-end" gap={12}>
        <Button name="reset-button" label="Reset" onPress={() => onChange(DEFAULT_SETTINGS)} />
      </Container>
    </Panel>
  )
}
