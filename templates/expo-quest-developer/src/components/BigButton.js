import { Pressable, StyleSheet, Text } from 'react-native'

import { COLORS, FONT, RADIUS, TARGET } from '../theme'

/** A button that is easy to hit with a ray, a pinch or a finger; it lights up while pointed at. */
export default function BigButton({ label, onPress, kind = 'normal', selected = false, disabled = false, style }) {
  return (
    <Pressable
      accessibilityRole="button"
      accessibilityState={{ selected, disabled }}
      aria-label={label}
      disabled={disabled}
      onPress={onPress}
      style={({ hovered, pressed }) => [
        styles.button,
        kind === 'accent' && styles.accent,
        kind === 'danger' && styles.danger,
        selected && styles.selected,
        hovered && styles.hovered,
        pressed && styles.pressed,
        disabled && styles.disabled,
        style,
      ]}
    >
      <Text style={[styles.label, (kind === 'accent' || selected) && styles.darkLabel]}>{label}</Text>
    </Pressable>
  )
}

const styles = StyleSheet.create({
  button: {
    minHeight: TARGET,
    minWidth: TARGET * 2,
    paddingHorizontal: 24,
    borderRadius: RADIUS,
    backgroundColor: COLORS.raised,
    alignItems: 'center',
    justifyContent: 'center',
  },
  accent: { backgroundColor: COLORS.accent },
  danger: { backgroundColor: COLORS.danger },
  selected: { backgroundColor: COLORS.accent },
  hovered: { opacity: 0.85, transform: [{ scale: 1.03 }] },
  pressed: { opacity: 0.7, transform: [{ scale: 0.98 }] },
  disabled: { opacity: 0.4 },
  label: { color: COLORS.text, fontSize: FONT.body, fontWeight: '600' },
  darkLabel: { color: COLORS.accentText },
})
