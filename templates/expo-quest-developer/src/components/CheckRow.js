import { Pressable, StyleSheet, Text, View } from 'react-native'

import { COLORS, FONT, GAP, RADIUS, TARGET } from '../theme'

/** One line of a checklist: the whole row is the target, not only the box. */
export default function CheckRow({ label, done, onToggle }) {
  return (
    <Pressable
      accessibilityRole="checkbox"
      accessibilityState={{ checked: done }}
      aria-label={label}
      onPress={onToggle}
      style={({ hovered }) => [styles.row, hovered && styles.hovered]}
    >
      <View style={[styles.box, done && styles.boxDone]}>{done ? <Text style={styles.tick}>✓</Text> : null}</View>
      <Text style={[styles.label, done && styles.labelDone]}>{label}</Text>
    </Pressable>
  )
}

const styles = StyleSheet.create({
  row: {
    minHeight: TARGET,
    flexDirection: 'row',
    alignItems: 'center',
    gap: GAP,
    paddingHorizontal: GAP,
    borderRadius: RADIUS,
    backgroundColor: COLORS.row,
  },
  hovered: { backgroundColor: COLORS.raised },
  box: {
    width: 40,
    height: 40,
    borderRadius: 10,
    borderWidth: 3,
    borderColor: COLORS.muted,
    alignItems: 'center',
    justifyContent: 'center',
  },
  boxDone: { backgroundColor: COLORS.done, borderColor: COLORS.done },
  tick: { color: COLORS.accentText, fontSize: FONT.body, fontWeight: '700' },
  label: { color: COLORS.text, fontSize: FONT.body, flexShrink: 1 },
  labelDone: { color: COLORS.muted, textDecorationLine: 'line-through' },
})
