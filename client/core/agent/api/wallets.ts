import { formPair, get, member, post } from './operation';
import type {
  RoutstrBalance,
  RoutstrInvoice,
  RoutstrInvoiceStatus,
  RoutstrNode,
  RoutstrPrices,
  RoutstrWithdrawal,
  VeniceBalance,
  VeniceTopUp,
  VeniceWallet,
  VeniceWalletStatus,
} from './settingsTypes';

/** Routstr nodes paid with bitcoin; `key` is the wallet's key on that node. */
export const routstr = {
  nodes: (refresh = false) =>
    member(get<{ nodes: RoutstrNode[] }>(`/routstr/nodes${refresh ? '?refresh=1' : ''}`), 'nodes'),
  node: (node: string) => post<RoutstrNode>('/routstr/node', { node }),
  prices: (node: string) => get<RoutstrPrices>(`/models/routstr?${formPair('node', node)}`),
  invoice: (node: string, sats: number, key?: string) => post<RoutstrInvoice>('/routstr/invoice', { node, sats, key }),
  status: (node: string, id: string, key: string | undefined, sats: number) =>
    post<RoutstrInvoiceStatus>('/routstr/invoice/status', { node, id, key, sats }),
  balance: (node: string, key: string) => post<RoutstrBalance>('/routstr/balance', { node, key }),
  withdraw: (node: string, key: string, lightningAddress?: string) =>
    post<RoutstrWithdrawal>('/routstr/withdraw', { node, key, lightningAddress }),
};

/** Venice accounts and the USDC hot wallet. */
export const venice = {
  balance: (key: string) => post<VeniceBalance>('/venice/balance', { key }),
  newWallet: () => post<VeniceWallet>('/venice/wallet'),
  status: (key: string) => post<VeniceWalletStatus>('/venice/wallet/status', { key }),
  topUp: (key: string, usd: number) => post<VeniceTopUp>('/venice/wallet/top-up', { key, usd }),
};
