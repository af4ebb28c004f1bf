import { StyleSheet, Text, View } from 'react-native'

import { COLORS, FONT, GAP, RADIUS } from '../theme'

/** A titled card: each screen of the app sits in one. */
export default function Panel({ title, children, style }) {
  return (
    <View style={[styles.panel, style]}>
      <Text style={styles.title} accessibilityRole="header">
        {title}
      </Text>
      {children}
    </View>
  )
}

const styles = StyleSheet.create({
  panel: {
    flex: 1,
    gap: GAP,
    padding: GAP * 1.5,
    borderRadius: RADIUS * 1.5,
    backgroundColor: COLORS.panel,
  },
  title: { color: COLORS.text, fontSize: FONT.title, fontWeight: '700' },
})
