import { useState } from 'react'
import { StyleSheet, Text, View, useWindowDimensions } from 'react-native'

import BigButton from './components/BigButton'
import ListScreen from './screens/ListScreen'
import TimerScreen from './screens/TimerScreen'
import { COLORS, FONT, GAP, WIDE } from './theme'

// The screens of the app, in tab order. Add a screen by adding it here.
const SCREENS = [
  { key: 'list', label: 'To do', Screen: ListScreen },
  { key: 'timer', label: 'Timer', Screen: TimerScreen },
]

/** The whole window: a header, then the screens side by side when the window is wide, else behind tabs. */
export default function App() {
  const { width } = useWindowDimensions()
  const wide = width >= WIDE
  const [current, setCurrent] = useState(SCREENS[0].key)
  const shown = wide ? SCREENS : SCREENS.filter((screen) => screen.key === current)

  return (
    <View style={[styles.window, { padding: wide ? GAP * 2 : GAP }]}>
      <View style={styles.header}>
        <Text style={styles.title} accessibilityRole="header">
          Panel App
        </Text>
        {wide ? null : (
          <View style={styles.tabs} accessibilityRole="tablist">
            {SCREENS.map((screen) => (
              <BigButton
                key={screen.key}
                label={screen.label}
                selected={screen.key === current}
                onPress={() => setCurrent(screen.key)}
              />
            ))}
          </View>
        )}
      </View>
      <View style={[styles.body, { flexDirection: wide ? 'row' : 'column' }]}>
        {shown.map(({ key, Screen }) => (
          <Screen key={key} />
        ))}
      </View>
    </View>
  )
}

const styles = StyleSheet.create({
  window: { flex: 1, gap: GAP, backgroundColor: COLORS.background },
  header: { flexDirection: 'row', flexWrap: 'wrap', alignItems: 'center', justifyContent: 'space-between', gap: GAP },
  title: { color: COLORS.text, fontSize: FONT.title + 8, fontWeight: '800' },
  tabs: { flexDirection: 'row', gap: GAP },
  body: { flex: 1, gap: GAP * 1.5 },
})
