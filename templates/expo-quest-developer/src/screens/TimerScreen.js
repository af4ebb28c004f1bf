import { useEffect, useState } from 'react'
import { StyleSheet, Text, View } from 'react-native'

import BigButton from '../components/BigButton'
import Panel from '../components/Panel'
import { COLORS, GAP } from '../theme'

const CHOICES = [60, 180, 300]

function clock(seconds) {
  const m = Math.floor(seconds / 60)
  const s = seconds % 60
  return `${m}:${String(s).padStart(2, '0')}`
}

/** A countdown: pick a length, start, pause, reset. */
export default function TimerScreen() {
  const [length, setLength] = useState(CHOICES[0])
  const [left, setLeft] = useState(CHOICES[0])
  const [running, setRunning] = useState(false)

  useEffect(() => {
    if (!running) return undefined
    const timer = setInterval(() => setLeft((s) => Math.max(0, s - 1)), 1000)
    return () => clearInterval(timer)
  }, [running])

  useEffect(() => {
    if (left === 0) setRunning(false)
  }, [left])

  const choose = (seconds) => {
    setLength(seconds)
    setLeft(seconds)
    setRunning(false)
  }

  return (
    <Panel title="Timer">
      <Text style={[styles.clock, left === 0 && styles.finished]} aria-live="polite">
        {left === 0 ? 'Done!' : clock(left)}
      </Text>
      <View style={styles.row}>
        {CHOICES.map((seconds) => (
          <BigButton
            key={seconds}
            label={`${seconds / 60} min`}
            selected={seconds === length}
            onPress={() => choose(seconds)}
            style={styles.grow}
          />
        ))}
      </View>
      <View style={styles.row}>
        <BigButton
          label={running ? 'Pause' : 'Start'}
          kind="accent"
          onPress={() => setRunning(!running)}
          disabled={left === 0}
          style={styles.grow}
        />
        <BigButton label="Reset" onPress={() => choose(length)} style={styles.grow} />
      </View>
    </Panel>
  )
}

const styles = StyleSheet.create({
  clock: {
    color: COLORS.text,
    fontSize: 96,
    fontWeight: '700',
    textAlign: 'center',
    fontVariant: ['tabular-nums'],
  },
  finished: { color: COLORS.done },
  row: { flexDirection: 'row', flexWrap: 'wrap', gap: GAP },
  grow: { flexGrow: 1 },
})
